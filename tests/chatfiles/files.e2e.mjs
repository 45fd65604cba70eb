// Window tests of chat files, pages and local links: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub, with the native file dialogs answered through the X
// server (xdotool) and a stand-in default handler that records what it is asked to open.
//   node files.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { buttonNamed, call, checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, pressBarControl, readReplies, removeProfile, replyEnded, sendMessage, signInWithToken, sleep, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });
const { root, env } = newProfile("larkspur-files-e2e-");

// The desktop's default handler for documents and pages: a script that notes each path it gets.
const opened = join(root, "opened.log");
const opener = join(root, "opener.sh");
writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
chmodSync(opener, 0o755);
mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
const types = ["text/markdown", "text/plain", "application/pdf", "text/html"];
writeFileSync(
  join(env.XDG_DATA_HOME, "applications", "larkspur-e2e-opener.desktop"),
  `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${opener} %f\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
);
writeFileSync(
  join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  `[Default Applications]\n${types.map((t) => `${t}=larkspur-e2e-opener.desktop`).join("\n")}\n`,
);
const openedPaths = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

// The chat's folder: a note and a small site whose page loads its style and script.
const project = join(root, "project");
mkdirSync(join(project, "notes"), { recursive: true });
mkdirSync(join(project, "site"), { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n");
writeFileSync(join(project, "notes", "plan.md"), "# The plan\n");
writeFileSync(join(project, "site", "style.css"), "h1 { color: rgb(1, 2, 3); }\n");
writeFileSync(join(project, "site", "app.js"), 'document.getElementById("s").textContent = "app.js ran";\n');
writeFileSync(
  join(project, "site", "index.html"),
  '<!doctype html><html><head><link rel="stylesheet" href="style.css"></head>' +
    '<body><h1>Site</h1><p id="s">app.js did not run</p><script src="app.js"></script></body></html>',
);

// An upload large enough that its progress can be watched while the Hub reads it slowly.
const upload = join(root, "quarterly.pdf");
writeFileSync(upload, randomBytes(20 << 20));
const savedCopy = join(root, "saved-report.pdf");

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
const replies = () => readReplies(session.driver);
let replyCount = 0;
async function turn(text) {
  await sendMessage(session.driver, text);
  replyCount += 1;
  return replyEnded(waitFor, replies, replyCount);
}

// The native file dialogs are GTK windows of the program: found as the large window that appears
// after the click, then answered with the keyboard. `open` types the path into the location field
// (Ctrl+L); a save dialog takes the whole path in its name field. A busy machine may draw the dialog
// late and drop the first keys, so the answer is typed again while the dialog stays open.
const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windows = () => {
  try {
    return new Set(xdo("search", "--onlyvisible", "--name", ".*").split("\n").filter(Boolean));
  } catch {
    return new Set();
  }
};
const isLarge = (w) => {
  const m = /Geometry: (\d+)x(\d+)/.exec(xdo("getwindowgeometry", w));
  return m !== null && Number(m[1]) > 300 && Number(m[2]) > 200;
};
async function answerDialog(click, path, { save = false } = {}) {
  const before = windows();
  await click();
  const dialog = await waitFor(() => [...windows()].find((w) => !before.has(w) && isLarge(w)), "the file dialog");
  const closed = (ms) =>
    waitFor(() => !windows().has(dialog), "the dialog to close", ms).then(() => true, () => false);
  for (let attempt = 0; attempt < 3; attempt++) {
    await sleep(1000);
    xdo("windowfocus", "--sync", dialog);
    if (!save) xdo("key", "--window", dialog, "ctrl+l");
    xdo("key", "--window", dialog, "ctrl+a");
    xdo("type", "--window", dialog, "--delay", "5", path);
    await sleep(300);
    xdo("key", "--window", dialog, "Return");
    if (await closed(2000)) return;
    // The location field's completion may take the first Return for itself.
    xdo("key", "--window", dialog, "Return");
    if (await closed(5000)) return;
  }
  throw new Error("the file dialog did not take the path");
}

const hub = await startHub(opt("hub"), ["--token-ms", "2"]);
try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
  await check("signs in", () => signInWithToken(session.driver, hub.url, waitFor));

  await check("an attached file's upload shows its progress up to 100% and the turn carries it", async () => {
    // Slow enough that the bar stays at 100% for a while after the last piece, as the Hub reads on.
    await hub.faults({ upload_pause_ms: 250 });
    // Each value the progress bar takes, as the page changes it.
    await js(`window.__progress = [];
      const look = () => {
        const p = document.querySelector('progress[aria-label="Upload progress"]');
        if (p && window.__progress.at(-1) !== p.value) window.__progress.push(p.value);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });`);
    await answerDialog(() => button("Attach a file").click(), upload);
    await waitFor(() => session.driver.findElement(By.xpath("//*[contains(@class,'attachment') and contains(., 'characters · ready')]")), "the ready attachment", 30000);
    const seen = await js("return window.__progress");
    if (!seen.some((v) => v > 0 && v < 1)) throw new Error(`no progress between 0 and 1: ${JSON.stringify(seen)}`);
    if (seen.at(-1) !== 1) throw new Error(`the bar did not reach 100%: ${JSON.stringify(seen)}`);
    for (let i = 1; i < seen.length; i++) if (seen[i] < seen[i - 1]) throw new Error(`progress went back: ${JSON.stringify(seen)}`);
    await hub.faults({ upload_pause_ms: 0 });
    const posted = (await hub.requests()).filter((r) => r.method === "POST" && r.path === "/files");
    equal(posted.length, 1, "uploads");
    await turn("what is in this file?");
    const sent = (await hub.requests()).filter((r) => r.method === "POST" && /\/turns$/.test(r.path)).at(-1);
    if (!sent?.body?.file_id?.startsWith("file-")) throw new Error(`turn body: ${JSON.stringify(sent?.body)}`);
    const chip = await session.driver.findElement(By.css(".msg.user .file-chip")).getText();
    equal(chip, "quarterly.pdf", "the message's file");
  });

  await check("a web page the agent saves opens in the canvas, where its script reaches nothing of the program", async () => {
    await turn("make me a report");
    const frame = await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Canvas] iframe")), "the canvas frame");
    equal(await frame.getAttribute("sandbox"), "allow-scripts allow-forms allow-popups allow-modals", "the frame's sandbox");
    await session.driver.switchTo().frame(frame);
    const state = await waitFor(async () => {
      const t = await session.driver.findElement(By.id("state")).getText();
      return t.startsWith("the script ran") ? t : undefined;
    }, "the page's script");
    await session.driver.switchTo().defaultContent();
    await sleep(1000);
    const asked = (await hub.requests()).filter((r) => r.path.includes("from=page"));
    equal(asked, [], `Hub requests the page asked for (${state})`);
    await session.driver.switchTo().frame(await session.driver.findElement(By.css("aside[aria-label=Canvas] iframe")));
    const after = await session.driver.findElement(By.id("state")).getText();
    await session.driver.switchTo().defaultContent();
    if (after.startsWith("answered")) throw new Error(`the page got an answer: ${after}`);
    writeFileSync(join(out, "canvas.png"), await session.driver.takeScreenshot(), "base64");
  });

  await check("the agent's saved file shows as a card, and Save as writes it where the user chose", async () => {
    const card = await session.driver.findElement(By.xpath("//div[contains(@class,'file-card')][.//span[.='report.pdf']]"));
    equal(await card.findElement(By.css(".file-meta")).getText(), "PDF", "the card's line");
    await answerDialog(() => card.findElement(By.css("button[aria-label='Save as…']")).click(), savedCopy, { save: true });
    await waitFor(async () => (await card.findElement(By.css(".file-meta")).getText()) === "PDF · Saved", "the Saved note");
    const bytes = readFileSync(savedCopy, "utf8");
    if (!bytes.startsWith("%PDF-1.4")) throw new Error(`saved: ${bytes.slice(0, 40)}`);
  });

  await check("the Files button lists the chat's saved and uploaded files", async () => {
    await pressBarControl(session.driver, "Files");
    const panel = () => session.driver.findElement(By.css("aside[aria-label=Files]"));
    const names = () => js(`return [...document.querySelectorAll("aside[aria-label=Files] .file-name")].map((n) => n.textContent)`);
    await waitFor(async () => (await names()).includes("quarterly.pdf"), "the upload in the panel");
    equal(await names(), ["report.pdf", "dashboard.html", "quarterly.pdf"], "the files listed");
    const headings = await (await panel()).findElements(By.css("section > h2"));
    equal(await Promise.all(headings.map((h) => h.getText())), ["Saved", "Uploaded"], "the sections");
    writeFileSync(join(out, "files-panel.png"), await session.driver.takeScreenshot(), "base64");
    await button("Close files").click();
  });

  await check("with the chat's folder open, a page link of a reply opens in the page view and a note link in the default handler", async () => {
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", waitFor });
    replyCount = (await replies()).length;
    await turn("show me the links");
    const frame = await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Page] iframe")), "the page view");
    const src = await frame.getAttribute("src");
    if (!/^larkspur-page:\/\/localhost\/f\/[0-9a-f]{32}\/site\/index\.html$/.test(src)) throw new Error(`page address: ${src}`);
    await session.driver.switchTo().frame(frame);
    await waitFor(async () => (await session.driver.findElement(By.id("s")).getText()) === "app.js ran", "the page's own script");
    const colour = await session.driver.executeScript("return getComputedStyle(document.querySelector('h1')).color");
    await session.driver.switchTo().defaultContent();
    equal(colour, "rgb(1, 2, 3)", "the page's style sheet");
    writeFileSync(join(out, "page-view.png"), await session.driver.takeScreenshot(), "base64");

    await session.driver.findElement(By.xpath("//div[contains(@class,'markdown')]//a[.='the notes']")).click();
    await waitFor(() => openedPaths().length > 0, "the default handler", 10000);
    equal(openedPaths(), [join(project, "notes", "plan.md")], "what the handler was given");
  });

  await check("a page link out of the folder is refused with its text and opens nothing", async () => {
    const answer = await call(session.driver, "workspace_page_url", {
      workspaceId: (await call(session.driver, "workspaces_recent", {})).value[0].id,
      href: "../opened.log",
    });
    equal(answer.ok, false, "the answer");
    equal(answer.error, "../opened.log: outside the chat's folder", "the refusal");
  });
} finally {
  if (session) await session.stop();
  hub.stop();
  removeProfile(root);
}
checks.finish("all files window checks passed");
