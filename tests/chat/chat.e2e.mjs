// Window tests of the chat: the real program under Xvfb, driven through WebKitWebDriver, against a
// stand-in Hub whose every turn streams one Markdown reply with code blocks.
//   node chat.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR
// The profile (HOME, LARKSPUR_HOME, XDG folders) is fresh for the run and kept across the restart;
// a failing check leaves a screenshot in DIR.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, checkRunner, equal, newProfile, options, outputFolder, poller, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-chat-e2e-");

// A stand-in web browser as the profile's default handler of https links: it writes down what it
// was given. BROWSER would take precedence over it, so it is not passed on.
delete env.BROWSER;
const opened = join(root, "browser-opened");
const browser = join(root, "browser");
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > "${opened}.tmp" && mv "${opened}.tmp" "${opened}"\n`);
chmodSync(browser, 0o755);
mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
writeFileSync(
  join(env.XDG_DATA_HOME, "applications", "larkspur-e2e-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
);
writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=larkspur-e2e-browser.desktop\n");
const startWindow = () => startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);

const js = (script, ...args) => session.driver.executeScript(script, ...args);
const replies = () => js(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({
  status: [...m.classList].find((c) => c !== "msg" && c !== "assistant"),
  text: m.querySelector(".markdown")?.textContent ?? "",
  keyword: m.querySelector("pre code.hljs .hljs-keyword")?.textContent ?? null,
  error: m.querySelector("[role=alert]")?.textContent ?? null,
}))`);
const lastReply = async () => (await replies()).at(-1);
const button = (name) => buttonNamed(session.driver, name);

const send = (text) => sendMessage(session.driver, text);
const replyDone = (count) => replyEnded(waitFor, replies, count);

// The stand-in Hub: a 3,600-character reply at 60 tokens of 4 characters a second (about 15 s),
// long enough that a loaded machine still sees it streaming.
const hub = await startHub(opt("hub"), ["--chars", "3600", "--rate", "60"]);
try {
  session = await startWindow();

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
  });

  await check("streams a Markdown reply with a highlighted code block, and stops it", async () => {
    await send("Show me some code");
    // Seen together, in one look at the page: the highlighted code of a reply still streaming.
    const shown = await waitFor(async () => {
      const r = await lastReply();
      return r?.keyword === "def" || r?.status !== "streaming" ? r : undefined;
    }, "a highlighted python keyword while streaming");
    equal([shown.keyword, shown.status], ["def", "streaming"], "the code while the reply streams");
    await button("Stop").click();
    await waitFor(async () => (await hub.requests()).some((r) => r.method === "POST" && /\/sessions\/[^/]+\/stop$/.test(r.path)), "the stop request at the Hub");
    const done = await replyDone(1);
    equal(done.status, "done", "the reply's end");
    await waitFor(() => session.driver.findElement(By.xpath("//nav[@aria-label='Chats']//button[.='Show me some code']")), "the chat in the sidebar");
  });

  let whole = "";
  await check("a failed send offers Retry, and Retry answers", async () => {
    await hub.faults({ post_status: 503, post_times: 1 });
    await send("Once more");
    const failed = await replyDone(2);
    equal(failed.status, "error", "the failed reply");
    await button("Retry").click();
    await waitFor(async () => (await lastReply())?.status !== "error", "the retry to start");
    const done = await replyDone(2);
    equal(done.status, "done", "the retried reply");
    equal(done.keyword, "def", "highlighted code in the retried reply");
    whole = done.text;
  });

  await check("a web link in a reply opens in the default browser, never in the window", async () => {
    const link = await session.driver.findElement(By.xpath("(//div[contains(@class,'msg assistant')])[last()]//a[.='link']"));
    equal(await link.getAttribute("href"), "https://example.com/a", "the link's target");
    const page = await session.driver.getCurrentUrl();
    await link.click();
    const handed = await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8"), "the browser to be started");
    equal(handed, "1\nhttps://example.com/a\n", "what the browser was given");
    equal(await session.driver.getCurrentUrl(), page, "the window's page");
    equal(await js(`return document.querySelector(".banner.error")?.textContent ?? null`), null, "an error banner");
  });

  await check("a stream cut by the Hub resumes and the reply reads once, whole", async () => {
    await hub.faults({ drop_after: 40, drop_times: 1 });
    await send("And again");
    const done = await replyDone(3);
    equal(done.status, "done", "the resumed reply");
    if (whole === "" || done.text !== whole) throw new Error(`the resumed reply differs:\n${done.text}\n---\n${whole}`);
    const resumed = (await hub.requests()).filter((r) => r.method === "GET" && /\/turns\/[^/]+\/events\?after=\d+/.test(r.path));
    if (resumed.length === 0) throw new Error("no resume request reached the Hub");
  });

  await check("the chat keeps the last reply's end in view", async () => {
    const list = () => js(`const m = document.querySelector(".messages"); return { height: m.scrollHeight, top: m.scrollTop, shown: m.clientHeight }`);
    const now = await list();
    if (now.height <= now.shown) throw new Error(`the thread fits its list (${now.height} px in ${now.shown}): nothing to scroll`);
    // A last draw may still be on its way when the reply reads as ended.
    await waitFor(async () => {
      const l = await list();
      return Math.abs(l.height - l.shown - l.top) <= 1 || undefined;
    }, "the list scrolled to its end");
  });

  await session.stop();
  session = await startWindow();

  await check("after a restart the chat opens again from the sidebar", async () => {
    const chat = await waitFor(() => session.driver.findElement(By.xpath("//nav[@aria-label='Chats']//button[.='Show me some code']")), "the cached chat");
    await chat.click();
    await waitFor(async () => {
      const users = await js(`return [...document.querySelectorAll(".msg.user .bubble")].map((b) => b.textContent)`);
      return JSON.stringify(users) === JSON.stringify(["Show me some code", "Once more", "And again"]);
    }, "the chat's messages");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all chat window checks passed");
