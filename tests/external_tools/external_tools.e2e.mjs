// Window tests of the agent's outside programs: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub whose scripted agent opens a web page when the message
// says "page" and starts the folder's compose project when it says "docker".
//   node external_tools.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, readApprovalCards, readLastReplyCalls, readReplies, removeProfile, replyEnded, screenshotKeeper, sendMessage, signInWithToken, startHub, startSession } from "../support/window_harness.mjs";

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-external-e2e-");
let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);

const replies = () => readReplies(session.driver);
const cards = () => readApprovalCards(session.driver);
const rows = () => readLastReplyCalls(session.driver);
const button = (name) => buttonNamed(session.driver, name);
// For looking at, not for asserting: a capture can lag the page by a frame, so it waits a little.
const photograph = screenshotKeeper(out, () => session.driver, { settleMs: 500 });

const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n\nA folder for the window tests.\n");
writeFileSync(join(project, "compose.yaml"), "services:\n  web:\n    image: nginx\n");
const browserFolder = join(env.XDG_CONFIG_HOME, "ai.velmor.larkspur", "browser");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let replyCount = 0;
async function turn(text) {
  await sendMessage(session.driver, text);
  replyCount += 1;
}
const cardNamed = (label) => waitFor(async () => (await cards()).find((c) => c.label === `Allow: ${label}`), `the card ${label}`);

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in and opens the project as the chat's folder", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await turn("hello");
    await replyEnded(waitFor, replies, replyCount);
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", chatTitle: "hello", waitFor });
    replyCount = (await replies()).length;
  });

  await check("a page asks first with the browser's install card, and Don't allow installs nothing", async () => {
    await turn("open a page");
    const install = "install Larkspur's browser (Playwright 1.55.0 and headless Chromium, about 150 MB, once)";
    const card = await cardNamed(install);
    equal(card.where, "Downloads into Larkspur's own folder, not sandboxed; then: Open https://example.com/", "the card's line");
    equal(card.buttons, ["Allow once", "Always allow browser.install: * in this folder", "Don't allow"], "the card's buttons");
    await photograph("browser-install-card");
    await button("Don't allow").click();
    const reply = await replyEnded(waitFor, replies, replyCount);
    if (!reply.text.includes("Opening the page: it failed: the user didn't allow it")) throw new Error(`reply: ${reply.text}`);
    const answer = (await hub.answers()).filter((a) => a.kind === "browser.fetch").at(-1);
    equal(answer.error, { kind: "refused", message: "the user didn't allow it" }, "the answer at the Hub");
    equal(existsSync(join(browserFolder, "venv")) || existsSync(join(browserFolder, "installed.json")), false, "anything installed");
  });

  // A refusal whatever the user answers used to ask first: the card, then "Allow once" refused.
  await check("docker compose up outside a Fully free chat is refused at once, with no card", async () => {
    await turn("start it with docker");
    const reply = await replyEnded(waitFor, replies, replyCount);
    const refusal = "Larkspur runs Docker's commands only in a Fully free chat for now: run it in a terminal";
    if (!reply.text.includes(`Starting the compose project: it failed: ${refusal}`)) throw new Error(`reply: ${reply.text}`);
    equal(await cards(), [], "the cards shown");
    equal((await rows()).at(-1), ["Run docker compose up -d", `Refused: ${refusal}`], "the command's row");
    const answered = (await hub.answers()).filter((a) => a.kind === "cmd.run").at(-1);
    equal([answered?.ok, answered?.error?.message], [false, refusal], "the answer the Hub got");
    await photograph("docker-refused");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all window checks of the outside programs passed");
