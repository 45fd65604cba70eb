// The demo as a newcomer meets it: scripts/run --demo's own steps (the stand-in Hub found in the
// build tree and started, the profile's settings and keyring) open the window signed in, and
// nothing is written outside the demo's profile (HOME is a fresh folder of its own here).
//   scripts/run --demo --build TREE --profile DIR -- node demo.e2e.mjs --driver WebKitWebDriver --out DIR
// The script runs this test in place of the window, in the demo's environment, with
// LARKSPUR_BIN naming the program; a failing check leaves a screenshot in --out.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { callOk, checkRunner, equal, options, outputFolder, poller, readReplies, replyEnded, sendMessage, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"));
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });

const binary = process.env.LARKSPUR_BIN;
const config = process.env.XDG_CONFIG_HOME;
if (!binary || !config) throw new Error("run this through scripts/run --demo ... -- node demo.e2e.mjs");
const { hub_url: hubUrl } = JSON.parse(readFileSync(join(config, "ai.velmor.larkspur", "settings.json"), "utf8"));
const profile = dirname(config);
const home = process.env.HOME;

// Every file and folder under `dir`, as paths relative to it.
function everythingUnder(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true }))
    found.push(relative(dir, join(entry.parentPath ?? entry.path, entry.name)));
  return found.sort();
}

let session;
const checks = checkRunner({ out, prefix: "demo-" });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);

try {
  session = await startSession({ driver: opt("driver"), binary, env: process.env });

  await check("opens signed in to the stand-in Hub, on the chat list", async () => {
    await waitFor(() => session.driver.findElement(By.css("nav[aria-label=Chats]")), "the chat list");
    if ((await session.driver.findElements(By.xpath("//h1[.='Sign in to Larkspur']"))).length > 0)
      throw new Error("the sign-in screen shows");
    await waitFor(async () => (await js(`return document.querySelector(".sidebar-footer .hub")?.textContent`)) === "Connected", "the Hub connected");
    const requests = await (await fetch(`${hubUrl}/_devhub/requests`)).json();
    if (!requests.some((r) => r.method === "GET" && r.path === "/sessions" && r.authorized))
      throw new Error(`no signed-in chat list request reached the Hub: ${JSON.stringify(requests.map((r) => [r.method, r.path, r.authorized]))}`);
  });

  await check("a first chat answers and is listed under Today", async () => {
    await sendMessage(session.driver, "Hello demo");
    const replies = () => readReplies(session.driver);
    const reply = await replyEnded(waitFor, replies, 1);
    if (reply.status !== "done" || !reply.text.includes("That is all for this turn."))
      throw new Error(`the reply: ${JSON.stringify(reply)}`);
    await waitFor(
      () => session.driver.findElement(By.xpath("//nav[@aria-label='Chats']/section[h2='Today']//button[.='Hello demo']")),
      "the chat under Today",
    );
  });
  const invoke = (cmd) => callOk(session.driver, cmd);

  await check("a reply's files are saved in the Larkspur folder after the turn", async () => {
    await sendMessage(session.driver, "Make me a report");
    await replyEnded(waitFor, () => readReplies(session.driver), 2);
    await waitFor(async () => (await invoke("workspace_files")).some((f) => f.path.endsWith("report.pdf")), "the saved report");
  });

  // Chat files went to the user's own ~/Documents/Larkspur and the projects folder was ~/Larkspur.
  await check("the demo's Larkspur folder and projects folder lie in its profile", async () => {
    equal((await invoke("workspace_info")).dir, join(profile, "documents", "Larkspur"), "the Larkspur folder");
    equal(await invoke("projects_dir_get"), join(profile, "projects"), "the projects folder");
    if (!everythingUnder(join(profile, "documents", "Larkspur")).some((f) => f.endsWith("report.pdf")))
      throw new Error("the report is not in the demo's Larkspur folder");
  });
} finally {
  await session?.stop().catch(() => undefined);
}

await check("nothing was written outside the demo's profile", async () => {
  equal(everythingUnder(home), [], `what is under HOME (${home})`);
});
checks.finish("all demo window checks passed");
