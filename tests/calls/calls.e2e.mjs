// Window tests of the agent's client calls: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub whose scripted agent lists and reads the chat's folder and,
// when the message says "write", writes a note into it.
//   node calls.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, call, checkRunner, equal, newProfile, options, outputFolder, poller, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-calls-e2e-");
const startWindow = () => startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);

const js = (script, ...args) => session.driver.executeScript(script, ...args);
const replies = () => js(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({
  status: [...m.classList].find((c) => c !== "msg" && c !== "assistant"),
  text: [...m.querySelectorAll(".markdown")].map((x) => x.textContent).join(" "),
}))`);
const button = (name) => buttonNamed(session.driver, name);
const cards = () => js(`return [...document.querySelectorAll(".permission-dock [role=group]")].map((g) => g.getAttribute("aria-label"))`);

const send = (text) => sendMessage(session.driver, text);
const replyDone = (count) => replyEnded(waitFor, replies, count);

// The answers the Hub took for one kind, in order.
async function answersOf(kind) {
  return (await hub.answers()).filter((a) => a.kind === kind);
}

// A native command called from the page, as the window's own script calls it.
const invoke = (cmd, args) => call(session.driver, cmd, args);

const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n\nA folder for the window tests.\n");
const note = join(project, "devhub-note.md");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let replyCount = 0;
async function turn(text) {
  await send(text);
  replyCount += 1;
}

try {
  session = await startWindow();

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
  });

  await check("without a folder the agent's file calls are refused", async () => {
    await turn("hello");
    await replyDone(replyCount);
    const listed = await answersOf("fs.list");
    equal(listed.map((a) => [a.ok, a.error?.message]), [[false, "no folder is open in Larkspur"]], "the fs.list answer");
  });

  await check("the chat opens its folder", async () => {
    const opened = await invoke("workspaces_open", { path: project });
    if (!opened.ok) throw new Error(`workspaces_open: ${JSON.stringify(opened.error)}`);
    const sessions = await (await fetch(hub.url + "/sessions", { headers: { Authorization: "Bearer devhub-test-token" } })).json();
    const chatId = (Array.isArray(sessions) ? sessions : sessions.sessions)[0].id;
    await js(`localStorage.setItem("larkspur.sessionWorkspaces", JSON.stringify({ [arguments[0]]: arguments[1] }))`, chatId, opened.value.id);
    await button("+ New chat").click();
    await (await waitFor(() => session.driver.findElement(By.xpath("//nav[@aria-label='Chats']//button[.='hello']")), "the chat in the sidebar")).click();
    await waitFor(() => button("Workspace: project"), "the folder chip");
    replyCount = (await replies()).length;
  });

  await check("in mode ask a read runs without a card and a write asks; Allow once runs it", async () => {
    const mode = await session.driver.findElement(By.css("select[aria-label='Permission mode']"));
    equal(await mode.getAttribute("value"), "ask", "the mode");
    const readsBefore = (await answersOf("fs.read")).length;
    await turn("please write a note");
    await waitFor(async () => (await cards()).includes("Allow: Write devhub-note.md"), "the write's card");
    const read = (await answersOf("fs.read")).slice(readsBefore);
    equal(read.map((a) => a.ok), [true], "the read answered before any card");
    await button("Allow once").click();
    const reply = await replyDone(replyCount);
    if (!reply.text.includes("Writing devhub-note.md: it worked")) throw new Error(`reply: ${reply.text}`);
    equal((await answersOf("fs.write")).map((a) => a.ok), [true], "the write's answer at the Hub");
    if (!existsSync(note)) throw new Error("the note was not written");
  });

  await check("Don't allow answers the agent with the refusal", async () => {
    await turn("write it again");
    await waitFor(async () => (await cards()).length === 1, "the card");
    await button("Don't allow").click();
    const reply = await replyDone(replyCount);
    if (!reply.text.includes("it failed: the user didn't allow it")) throw new Error(`reply: ${reply.text}`);
    const last = (await answersOf("fs.write")).at(-1);
    equal(last.error, { kind: "refused", message: "the user didn't allow it" }, "the refusal at the Hub");
  });

  await check("in accept_edits the write runs without a card", async () => {
    const mode = await session.driver.findElement(By.css("select[aria-label='Permission mode']"));
    await mode.findElement(By.css("option[value=accept_edits]")).click();
    await waitFor(async () => (await mode.getAttribute("value")) === "accept_edits", "the mode change");
    await turn("write once more");
    const reply = await replyDone(replyCount);
    if (!reply.text.includes("Writing devhub-note.md: it worked")) throw new Error(`reply: ${reply.text}`);
    equal((await answersOf("fs.write")).at(-1).ok, true, "the write's answer");
  });

  await check("Always keeps a rule and the next such write runs without a card", async () => {
    const mode = await session.driver.findElement(By.css("select[aria-label='Permission mode']"));
    await mode.findElement(By.css("option[value=ask]")).click();
    await waitFor(async () => (await mode.getAttribute("value")) === "ask", "the mode change");
    await turn("write with a rule");
    await waitFor(async () => (await cards()).length === 1, "the card");
    await session.driver.findElement(By.xpath("//button[starts-with(normalize-space(.), 'Always allow')]")).click();
    await replyDone(replyCount);
    const before = (await answersOf("fs.write")).length;
    await turn("write under the rule");
    const reply = await replyDone(replyCount);
    equal(await cards(), [], "cards after the rule");
    if (!reply.text.includes("Writing devhub-note.md: it worked")) throw new Error(`reply: ${reply.text}`);
    equal((await answersOf("fs.write")).length, before + 1, "writes answered");
  });

  await check("an answer is posted once while the Hub holds client results", async () => {
    await hub.faults({ results_delay_ms: 1500 });
    await turn("write while the Hub is slow");
    await replyDone(replyCount);
    await hub.faults({});
    const posts = (await hub.requests()).filter((r) => r.method === "POST" && /\/client-results$/.test(r.path));
    const ids = (await hub.answers()).map((a) => a.call_id);
    equal(new Set(ids).size, ids.length, "one answer per call");
    if (posts.length < ids.length) throw new Error("fewer posts than answers");
  });

  // The stand-in Hub's agent never asks for a secret file, so the call goes in through the bridge.
  await check("a secret file's read is refused in every mode", async () => {
    writeFileSync(join(project, ".env"), "SECRET=1\n");
    const recent = await invoke("workspaces_recent", {});
    const folder = recent.value.find((r) => r.path === project);
    for (const mode of ["ask", "accept_edits", "workspace"]) {
      const set = await invoke("permissions_set_mode", { id: folder.id, mode });
      if (!set.ok) throw new Error(`set ${mode}: ${JSON.stringify(set.error)}`);
      const answer = await invoke("client_call", {
        workspaceId: folder.id, sessionId: "secret-probe", kind: "fs.read", args: { path: ".env" }, dest: null, consent: null,
        onOutput: { __larkspurChannel: 0 },
      });
      if (!answer.ok || answer.value.error?.kind !== "refused") throw new Error(`${mode}: ${JSON.stringify(answer)}`);
    }
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all client-call window checks passed");
