// Window tests of a chat whose reply is running: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub. While the reply waits for the user's yes to a write
// (a client call the Hub waits on), every way out of the chat waits and says why, and sign-out
// stops the reply on the Hub before the token goes. Also: an app preview the Hub starts during a
// turn opens beside the chat after it.
//   node leaving.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR [--shots DIR]
// With --shots, screenshots of the closed ways out are kept for a look.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialogs,
  buttonNamed,
  chatTurns,
  checkRunner,
  equal,
  newProfile,
  openFolderForChat,
  options,
  outputFolder,
  poller,
  removeProfile,
  screenshotKeeper,
  sendMessage,
  signInWithToken,
  sleep,
  startHub,
  startSession,
  webdriver,
} from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const shots = opt("shots", "");
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const REASON = "A reply is still running: stop it, or wait for it to finish.";

const { root, env } = newProfile("larkspur-leaving-e2e-");
const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n");

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
let chat;
const shot = screenshotKeeper(shots, () => session.driver);
async function shotsAtBothWidths(name) {
  for (const width of [1100, 860]) {
    await session.driver.manage().window().setRect({ width, height: 760 });
    await sleep(300);
    await shot(`${name}-${width}`);
  }
  await session.driver.manage().window().setRect({ width: 1100, height: 760 });
}

// A control's state as the user meets it: disabled or not, and the text its description points to.
const closed = (element) =>
  js(
    `const b = arguments[0];
     const why = b.getAttribute("aria-describedby");
     return { disabled: b.disabled, reason: why ? document.getElementById(why)?.textContent ?? null : b.title || null };`,
    element,
  );

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
const fromHub = async (path) => (await fetch(hub.url + path, { headers: { Authorization: "Bearer devhub-test-token" } })).json();
const turns = async () => (await fetch(hub.url + "/_devhub/turns")).json();
let writingChat;
let writingTurn;

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
  chat = chatTurns(session.driver, waitFor);
  await session.driver.manage().window().setRect({ width: 1100, height: 760 });

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
  });

  await check("an app preview the Hub starts during a turn opens beside the chat after it", async () => {
    await chat.send("hello");
    await chat.ended();
    await button("+ New chat").click();
    await waitFor(async () => (await chat.replies()).length === 0, "the new chat");
    await chat.recount();
    await chat.send("preview my app");
    await chat.ended();
    const previews = await fromHub("/previews");
    equal(previews.length, 1, "the Hub's previews");
    const frame = await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Preview] iframe")), "the app preview");
    equal(await frame.getAttribute("src"), previews[0].url, "the preview's address");
    const chats = await fromHub("/sessions");
    const previewChat = (Array.isArray(chats) ? chats : chats.sessions).find((c) => c.title === "preview my app");
    equal(previews[0].session_id, previewChat.id, "the preview's chat");
    await shot("preview-after-turn");
  });

  await check("the chat opens its folder", async () => {
    // The Hub lists the newest chat first, and that one gets the folder.
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", chatTitle: "preview my app", waitFor });
    await chat.recount();
    const chats = await fromHub("/sessions");
    writingChat = (Array.isArray(chats) ? chats : chats.sessions).find((c) => c.title === "preview my app").id;
  });

  await check("while a write waits for its yes, the sidebar's ways out wait and say why", async () => {
    await chat.send("please write a note");
    await waitFor(() => session.driver.findElement(By.css(".permission-dock [role=group][aria-label='Allow: Write devhub-note.md']")), "the write's card");
    const waiting = (await turns()).filter((t) => t.session_id === writingChat && !t.done);
    equal(waiting.map((t) => t.due.length), [1], "the call the Hub waits on");
    writingTurn = waiting[0].turn_id;
    equal(await closed(await button("+ New chat")), { disabled: true, reason: REASON }, "New chat");
    const other = await session.driver.findElement(By.xpath("//nav[@aria-label='Chats']//button[.='hello']"));
    equal(await closed(other), { disabled: true, reason: REASON }, "the other chat");
    await shotsAtBothWidths("leaving-sidebar");
  });

  await check("the chat commands that start a new chat wait", async () => {
    for (const command of ["/new", "/assistant none"]) {
      await sendMessage(session.driver, command);
      await waitFor(async () => (await js(`return document.querySelector(".composer-notice")?.textContent`)) === "A reply is still running: /stop ends it first.", `the answer to ${command}`);
    }
    equal(await js(`return document.querySelector(".topbar-title")?.textContent`), "preview my app", "the open chat");
  });

  await check("the hidden sidebar's New chat waits and says why", async () => {
    await button("Hide sidebar").click();
    equal(await closed(await button("New chat")), { disabled: true, reason: REASON }, "the top bar's New chat");
    await button("Show sidebar").click();
  });

  await check("the map's Ask Larkspur waits and says why", async () => {
    await button("Map").click();
    const card = await waitFor(() => session.driver.findElement(By.xpath("//button[contains(@class,'org-card')][.//strong[.='Weekly digest']]")), "the automation");
    await card.click();
    const detail = await waitFor(() => session.driver.findElement(By.css("section[aria-label='Automation Weekly digest']")), "the detail");
    const ask = await detail.findElement(By.xpath(".//button[.='Ask Larkspur']"));
    equal(await closed(ask), { disabled: true, reason: REASON }, "Ask Larkspur");
    await shotsAtBothWidths("leaving-map");
    await button("Close the map").click();
    await waitFor(() => session.driver.findElement(By.css(".permission-dock [role=group][aria-label='Allow: Write devhub-note.md']")), "the same card in the same chat");
    equal(await js(`return document.querySelector("textarea[aria-label=Message]").value`), "", "the draft");
  });

  await check("the turn still waits on its call at the Hub", async () => {
    const waiting = (await turns()).filter((t) => t.turn_id === writingTurn);
    equal(waiting.map((t) => [t.done, t.due.length, t.stop_asked]), [[false, 1, false]], "the turn");
  });

  await check("sign-out stops the running reply on the Hub before the token goes", async () => {
    await answerDialogs(session.driver, { message: "Yes" });
    await button("Settings").click();
    await (await waitFor(() => button("Sign out"), "the account pane")).click();
    await waitFor(() => session.driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
    const asked = (await hub.requests()).map((r) => `${r.method} ${r.path.split("?")[0]}`);
    const stop = asked.lastIndexOf(`POST /sessions/${writingChat}/stop`);
    const logout = asked.lastIndexOf("POST /auth/logout");
    if (stop < 0 || logout < 0 || stop > logout) throw new Error(`the stop and the sign-out, in order: ${stop}, ${logout}`);
    await waitFor(async () => {
      const t = (await turns()).find((x) => x.turn_id === writingTurn);
      return t.done && t.stop_asked && t.due.length === 0;
    }, "the turn stopped on the Hub");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all leaving window checks passed");
