// Window tests of the agent's client calls: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub whose scripted agent lists and reads the chat's folder and,
// when the message says "write", writes a note into it.
//   node calls.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { Builder, By, Key } = require("selenium-webdriver");

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(`--${name}`);
  if (i < 0 || !argv[i + 1]) throw new Error(`missing --${name}`);
  return argv[i + 1];
};
const out = opt("out");
mkdirSync(out, { recursive: true });
for (const f of readdirSync(out)) if (f.endsWith(".png")) rmSync(join(out, f));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
    await sleep(100);
  }
}


async function startHub() {
  const hub = spawn(opt("hub"), ["--token-ms", "5"], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let seen = "";
    hub.stdout.on("data", (d) => {
      seen += d;
      const m = /listening on (\S+)/.exec(seen);
      if (m) resolve(`http://${m[1]}`);
    });
    hub.once("exit", () => reject(new Error("the stand-in Hub ended")));
  });
  const api = async (method, path, body) => {
    const res = await fetch(url + path, {
      method,
      headers: { "Content-Type": "application/json" },
      ...(body ? { body: JSON.stringify(body) } : {}),
    });
    return res.headers.get("content-type")?.includes("json") ? res.json() : null;
  };
  return {
    url,
    answers: () => api("GET", "/_devhub/answers"),
    requests: () => api("GET", "/_devhub/requests"),
    faults: (f) => api("POST", "/_devhub/faults", f),
    stop: () => hub.kill(),
  };
}

const root = mkdtempSync(join(tmpdir(), "larkspur-calls-e2e-"));
const env = {
  ...process.env,
  HOME: join(root, "home"),
  LARKSPUR_HOME: join(root, "larkspur"),
  XDG_CONFIG_HOME: join(root, "config"),
  XDG_CACHE_HOME: join(root, "cache"),
  XDG_STATE_HOME: join(root, "state"),
  XDG_DATA_HOME: join(root, "data"),
};
for (const k of ["HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"])
  mkdirSync(env[k], { recursive: true });

async function startWindow() {
  const port = await freePort();
  const driverProcess = spawn(opt("driver"), [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  const driver = await waitFor(
    async () => {
      try {
        return await new Builder()
          .usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities({
            browserName: "larkspur",
            "webkitgtk:browserOptions": { binary: opt("larkspur"), args: ["--automation"] },
          })
          .build();
      } catch (e) {
        if (String(e).includes("ECONNREFUSED")) return undefined;
        throw e;
      }
    },
    "the WebDriver session",
    20000,
  );
  return {
    driver,
    async stop() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

let failures = 0;
let session;
async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    try {
      const png = await session.driver.takeScreenshot();
      const file = join(out, `${name.replace(/[^a-z0-9]+/gi, "-")}.png`);
      writeFileSync(file, png, "base64");
      console.log(`     screenshot: ${file}`);
    } catch (s) {
      console.log(`     no screenshot: ${s}`);
    }
  }
}

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}


const js = (script, ...args) => session.driver.executeScript(script, ...args);
const replies = () => js(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({
  status: [...m.classList].find((c) => c !== "msg" && c !== "assistant"),
  text: [...m.querySelectorAll(".markdown")].map((x) => x.textContent).join(" "),
}))`);
const button = (name) => session.driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(name)} or @aria-label=${JSON.stringify(name)}]`));
const cards = () => js(`return [...document.querySelectorAll(".permission-dock [role=group]")].map((g) => g.getAttribute("aria-label"))`);

async function send(text) {
  const box = await session.driver.findElement(By.css("textarea[aria-label=Message]"));
  await box.sendKeys(text, Key.ENTER);
}

async function replyDone(count) {
  return waitFor(async () => {
    const r = await replies();
    return r.length === count && r[count - 1].status !== "streaming" ? r[count - 1] : undefined;
  }, `reply ${count} to end`, 30000);
}

// The answers the Hub took for one kind, in order.
async function answersOf(kind) {
  return (await hub.answers()).filter((a) => a.kind === kind);
}

// A native command called from the page, as the window's own script calls it.
const invoke = (cmd, args) =>
  session.driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     const id = 900000 + Math.floor(Math.random() * 1000);
     addEventListener("message", function answer(e) {
       if (!e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
       removeEventListener("message", answer);
       done(e.data);
     });
     postMessage({ larkspur: "call", id, cmd, args }, location.origin);`,
    cmd,
    args,
  );

const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n\nA folder for the window tests.\n");
const note = join(project, "devhub-note.md");

const hub = await startHub();
let replyCount = 0;
async function turn(text) {
  await send(text);
  replyCount += 1;
}

try {
  session = await startWindow();

  await check("signs in with a Hub address and token", async () => {
    await waitFor(() => session.driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
    await session.driver.findElement(By.xpath("//summary[contains(., 'Hub token')]")).click();
    const url = await session.driver.findElement(By.xpath("//label[.='Hub URL']/following-sibling::input[1]"));
    await url.clear();
    await url.sendKeys(hub.url);
    await session.driver.findElement(By.xpath("//label[.='Token']/following-sibling::input[1]")).sendKeys("devhub-test-token");
    await button("Connect").click();
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the composer");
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
  // The web view's helper processes may still be writing their caches for a moment after the quit.
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`left ${root}: ${e}`);
  }
}

if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("all client-call window checks passed");
