// Window test of the agent's downloads and .env keys: the real program under Xvfb against the
// stand-in Hub, whose agent saves a chat file into the folder when told to "save the file" and
// sets the app's squad keys in .env when told about the "squad".
//   node downloads.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, readReplies, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;
const opt = options();
const out = outputFolder(opt("out"));
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });
const { root, env } = newProfile("larkspur-downloads-e2e-");

const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n");
writeFileSync(join(project, ".env"), "# kept as it is\nOTHER=1\n");
const squadToken = "devhub-squad-token-3c1d";

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let session;
const checks = checkRunner({ out, prefix: "downloads-" });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const replies = () => readReplies(session.driver);
const rows = () => js(`return [...document.querySelectorAll(".client-call")].map((r) => ({
  label: r.querySelector(".client-call-label")?.textContent,
  summary: r.querySelector(".client-call-summary")?.textContent ?? null,
}))`);
let replyCount = 0;
const turn = async (text) => {
  await sendMessage(session.driver, text);
  replyCount += 1;
  return replyEnded(waitFor, replies, replyCount);
};

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("the chat works in its folder with edits allowed", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await turn("hello");
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", chatTitle: "hello", waitFor });
    replyCount = (await replies()).length;
    const mode = await session.driver.findElement(By.css("select[aria-label='Permission mode']"));
    await mode.findElement(By.css("option[value=accept_edits]")).click();
    await waitFor(async () => (await mode.getAttribute("value")) === "accept_edits", "the mode change");
  });

  await check("the agent saves a chat file, and its row shows the result", async () => {
    const reply = await turn("please save the file");
    if (!reply.text.includes("Saving notes.txt: it worked")) throw new Error(`reply: ${reply.text}`);
    equal(readFileSync(join(project, "saved", "notes.txt"), "utf8"), "Notes the agent wrote for you.\n", "the saved file");
    equal((statSync(join(project, "saved", "notes.txt")).mode & 0o777).toString(8), "644", "the saved file's mode");
    const row = (await rows()).find((r) => r.label === "Save saved/notes.txt");
    equal(row?.summary, "1 KB", "the row's result");
  });

  await check("env.set writes the squad's keys and only their names are shown", async () => {
    const reply = await turn("connect the squad");
    if (!reply.text.includes("Setting the squad's keys: it worked")) throw new Error(`reply: ${reply.text}`);
    equal(readFileSync(join(project, ".env"), "utf8"),
      `# kept as it is\nOTHER=1\nSQUAD_TOKEN=${squadToken}\nSQUAD_URL=https://squad.devhub.test\n`, "the .env");
    const row = (await rows()).find((r) => r.label === "Connect the app to its squad (.env)");
    equal(row?.summary, "2 variables", "the row's result");
    const page = await js("return document.body.innerText + JSON.stringify(localStorage)");
    if (page.includes(squadToken)) throw new Error("the token shows in the window");
    const answers = JSON.stringify(await hub.answers());
    if (answers.includes(squadToken)) throw new Error("the token went back to the Hub");
    const logs = join(env.XDG_STATE_HOME, "Larkspur", "Logs");
    for (const f of readdirSync(logs)) if (readFileSync(join(logs, f), "utf8").includes(squadToken)) throw new Error(`the token is in ${f}`);
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}
checks.finish("all download window checks passed");
