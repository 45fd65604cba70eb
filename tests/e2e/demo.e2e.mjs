// The demo as a newcomer meets it: scripts/run --demo's own steps (the stand-in Hub found in the
// build tree and started, the profile's settings and keyring) open the window signed in.
//   scripts/run --demo --build TREE --profile DIR -- node demo.e2e.mjs --driver WebKitWebDriver --out DIR
// The script runs this test in place of the window, in the demo's environment, with
// LARKSPUR_BIN naming the program; a failing check leaves a screenshot in --out.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { checkRunner, options, outputFolder, poller, readReplies, replyEnded, sendMessage, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"));
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });

const binary = process.env.LARKSPUR_BIN;
const config = process.env.XDG_CONFIG_HOME;
if (!binary || !config) throw new Error("run this through scripts/run --demo ... -- node demo.e2e.mjs");
const { hub_url: hubUrl } = JSON.parse(readFileSync(join(config, "ai.velmor.larkspur", "settings.json"), "utf8"));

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
} finally {
  await session?.stop().catch(() => undefined);
}
checks.finish("all demo window checks passed");
