// Window tests of the agent's client calls: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub whose scripted agent lists and reads the chat's folder,
// reads its .env when the message says "secret" and, when it says "write", writes a note into it.
//   node calls.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, call, checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, readReplies, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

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
const replies = () => readReplies(session.driver);
const button = (name) => buttonNamed(session.driver, name);
const cards = () => js(`return [...document.querySelectorAll(".permission-dock [role=group]")].map((g) => g.getAttribute("aria-label"))`);

const send = (text) => sendMessage(session.driver, text);
const replyDone = (count) => replyEnded(waitFor, replies, count);

// The posts of client results the Hub received, answered or not, each with the call ids it carried.
async function resultPosts() {
  return (await hub.requests())
    .filter((r) => r.method === "POST" && /\/client-results$/.test(r.path))
    .map((r) => (Array.isArray(r.body?.results) ? r.body.results : [r.body]).map((x) => x?.call_id));
}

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
// A value that must never leave the machine, whichever way the agent asks for it.
const secretValue = "LARKSPUR_E2E_SECRET=7f3a91c0d2e4b5a6";
writeFileSync(join(project, ".env"), secretValue + "\n");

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
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", chatTitle: "hello", waitFor });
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

  await check("an answer posted while the Hub can't be reached is tried again and taken once", async () => {
    const answeredBefore = (await hub.answers()).length;
    await hub.faults({ results_unreachable: 2 });
    await turn("list while the Hub is away");
    const reply = await replyDone(replyCount);
    const left = await (await fetch(hub.url + "/_devhub/faults")).json();
    await hub.faults({});
    equal(left.results_unreachable, 0, "unanswered posts left in the fault");
    if (!reply.text.includes("Listing the folder: it worked")) throw new Error(`reply: ${reply.text}`);
    const answers = (await hub.answers()).slice(answeredBefore);
    const listed = answers.filter((a) => a.kind === "fs.list");
    equal(listed.length, 1, "fs.list answers taken");
    equal(listed[0].ok, true, "the fs.list answer");
    const ids = answers.map((a) => a.call_id);
    equal(new Set(ids).size, ids.length, "one answer per call");
    // Two posts lost on the way, then the one the Hub took.
    const carrying = (await resultPosts()).filter((callIds) => callIds.includes(listed[0].call_id));
    equal(carrying.length, 3, "posts carrying the fs.list answer");
  });

  await check("the agent's read of a secret file is refused and its text never reaches the Hub", async () => {
    const readsBefore = (await answersOf("fs.read")).length;
    await turn("show me the secret settings");
    const reply = await replyDone(replyCount);
    if (!reply.text.includes("Reading .env: it failed")) throw new Error(`reply: ${reply.text}`);
    const reads = (await answersOf("fs.read")).slice(readsBefore);
    equal(reads.map((a) => a.ok), [true, false], "the README's and the .env's answers");
    const refused = reads[1];
    equal(refused.error?.kind, "refused", "the .env answer's error");
    if ("value" in refused) throw new Error(`the refusal carries a value: ${JSON.stringify(refused)}`);
    const requests = await hub.requests();
    const unseen = requests.filter((r) => "body_bytes" in r);
    equal(unseen, [], "requests whose body the check can't search");
    const received = JSON.stringify([requests, await hub.answers()]);
    for (const piece of [secretValue, "7f3a91c0d2e4b5a6"]) {
      if (received.includes(piece)) throw new Error(`the Hub received the secret (${piece})`);
    }
  });

  // The same refusal asked for straight through the bridge, in each mode.
  await check("a secret file's read is refused in every mode", async () => {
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
