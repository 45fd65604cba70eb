// Window tests of the chat: the real program under Xvfb, driven through WebKitWebDriver, against a
// stand-in Hub whose every turn streams one Markdown reply with code blocks.
//   node chat.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR
// The profile (HOME, LARKSPUR_HOME, XDG folders) is fresh for the run and kept across the restart;
// a failing check leaves a screenshot in DIR.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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

// The stand-in Hub: a 1,200-character reply at 60 tokens of 4 characters a second (about 5 s).
async function startHub() {
  const hub = spawn(opt("hub"), ["--chars", "1200", "--rate", "60"], { stdio: ["ignore", "pipe", "inherit"] });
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
    requests: () => api("GET", "/_devhub/requests"),
    faults: (f) => api("POST", "/_devhub/faults", f),
    stop: () => hub.kill(),
  };
}

const root = mkdtempSync(join(tmpdir(), "larkspur-chat-e2e-"));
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
  text: m.querySelector(".markdown")?.textContent ?? "",
  keyword: m.querySelector("pre code.hljs .hljs-keyword")?.textContent ?? null,
  error: m.querySelector("[role=alert]")?.textContent ?? null,
}))`);
const lastReply = async () => (await replies()).at(-1);
const button = (name) => session.driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(name)} or @aria-label=${JSON.stringify(name)}]`));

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

const hub = await startHub();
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

  await check("streams a Markdown reply with a highlighted code block, and stops it", async () => {
    await send("Show me some code");
    await waitFor(async () => (await lastReply())?.keyword === "def", "a highlighted python keyword while streaming");
    equal((await lastReply()).status, "streaming", "state while the code shows");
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

  await check("a stream cut by the Hub resumes and the reply reads once, whole", async () => {
    await hub.faults({ drop_after: 40, drop_times: 1 });
    await send("And again");
    const done = await replyDone(3);
    equal(done.status, "done", "the resumed reply");
    if (whole === "" || done.text !== whole) throw new Error(`the resumed reply differs:\n${done.text}\n---\n${whole}`);
    const resumed = (await hub.requests()).filter((r) => r.method === "GET" && /\/turns\/[^/]+\/events\?after=\d+/.test(r.path));
    if (resumed.length === 0) throw new Error("no resume request reached the Hub");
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
  // The web process may still be writing its caches as it exits; a left-over temporary folder is
  // no failure of the run.
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`left ${root}: ${e.code ?? e}`);
  }
}

if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("all chat window checks passed");
