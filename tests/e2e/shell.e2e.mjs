// Window tests of the shell: the real program under Xvfb, driven through WebKitWebDriver.
//   node shell.e2e.mjs --larkspur BIN --larkspur-e2e BIN --driver WebKitWebDriver --out DIR
// Every run gets fresh HOME, LARKSPUR_HOME and XDG folders; a failing check leaves a screenshot
// in DIR.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { Builder, By } = require("selenium-webdriver");

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(`--${name}`);
  if (i < 0 || !argv[i + 1]) throw new Error(`missing --${name}`);
  return argv[i + 1];
};
const out = opt("out");
mkdirSync(out, { recursive: true });
for (const f of readdirSync(out)) if (f.endsWith(".png")) rmSync(join(out, f));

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

async function waitFor(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A fresh profile and a driver bound to it; the program inherits the driver's environment.
async function startSession(binary) {
  const root = mkdtempSync(join(tmpdir(), "larkspur-e2e-"));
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
  const port = await freePort();
  const driverProcess = spawn(opt("driver"), [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  const driver = await waitFor(
    async () => {
      try {
        return await new Builder()
          .usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities({
            browserName: "larkspur",
            "webkitgtk:browserOptions": { binary, args: ["--automation"] },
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
  const launchLog = join(env.XDG_STATE_HOME, "Larkspur", "Logs", "launch.log");
  return {
    driver,
    launchLog,
    readLog: () => (existsSync(launchLog) ? readFileSync(launchLog, "utf8") : ""),
    async stop() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

// Calls a command through the page's transport: the window message the bridge posts.
const CALL = `
  const [cmd, args, done] = arguments;
  const id = 1000000 + Math.floor(Math.random() * 1e9);
  const on = (e) => {
    if (e.source !== window || !e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
    removeEventListener("message", on);
    done(e.data);
  };
  addEventListener("message", on);
  postMessage({ larkspur: "call", id, cmd, args }, location.origin);
`;
const call = (driver, cmd, args) => driver.executeAsyncScript(CALL, cmd, args);

let failures = 0;
async function check(session, name, body) {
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The real program.
{
  const s = await startSession(opt("larkspur"));
  const { driver } = s;
  try {
    await check(s, "window opens on the app page", async () => {
      equal(await driver.getCurrentUrl(), "larkspur-app://localhost/index.html", "url");
      equal(await driver.getTitle(), "Larkspur", "title");
      await waitFor(() => s.readLog().includes("page: script started"), "the front end's first mark");
      if (!s.readLog().startsWith("+")) throw new Error("launch.log does not begin with a line");
    });

    await check(s, "launch_mark answers null and logs the step", async () => {
      const answer = await call(driver, "launch_mark", { step: "e2e step 2" });
      equal([answer.ok, answer.value], [true, null], "answer");
      await waitFor(() => s.readLog().includes("page: e2e step 2\n"), "the step in launch.log");
    });

    await check(s, "unknown and wrong-case names are not found", async () => {
      for (const name of ["no_such_command", "Launch_mark", "launch_mark "]) {
        const answer = await call(driver, name, {});
        equal([answer.ok, answer.error], [false, `Command ${name} not found`], name);
      }
    });

    await check(s, "argument errors carry the shell's texts", async () => {
      const missing = await call(driver, "launch_mark", {});
      equal(missing.error, "command launch_mark missing required key step", "missing");
      const mistyped = await call(driver, "launch_mark", { step: 5 });
      if (typeof mistyped.error !== "string" || !mistyped.error.startsWith("invalid args `step` for command `launch_mark`: "))
        throw new Error(`mistyped: ${JSON.stringify(mistyped)}`);
    });

    await check(s, "the shell's own facilities are granted or refused", async () => {
      const granted = await call(driver, "plugin:notification|is_permission_granted", {});
      equal([granted.ok, granted.value], [true, true], "notification permission");
      for (const name of ["plugin:updater|check", "plugin:window|set_title", "plugin:deep-link|get_current"]) {
        const answer = await call(driver, name, {});
        equal(answer.error, `Command ${name} not allowed by ACL`, name);
      }
    });

    await check(s, "frames can't reach the bridge", async () => {
      await driver.executeScript(`
        for (const src of ["about:blank", "larkspur-page://localhost/index.html"]) {
          const f = document.createElement("iframe");
          f.src = src;
          f.className = "e2e-frame";
          document.body.appendChild(f);
        }`);
      await sleep(500);
      const frames = await driver.findElements(By.css("iframe.e2e-frame"));
      equal(frames.length, 2, "frames");
      for (const [i, frame] of frames.entries()) {
        await driver.switchTo().frame(frame);
        const seen = await driver.executeScript(`
          const handlers = window.webkit && window.webkit.messageHandlers;
          parent.postMessage({ larkspur: "call", id: 4242, cmd: "launch_mark", args: { step: "from frame ${i}" } }, "*");
          return Boolean(handlers && handlers.larkspur);`);
        equal(seen, false, `message handler visible in frame ${i}`);
        await driver.switchTo().defaultContent();
      }
      await sleep(500);
      if (s.readLog().includes("from frame")) throw new Error("a frame's call ran");
    });

    await check(s, "another page in the window runs nothing", async () => {
      await driver.get("larkspur-page://localhost/anything.html");
      await sleep(300);
      await driver.executeScript(`
        postMessage({ larkspur: "call", id: 4343, cmd: "launch_mark", args: { step: "from other page" } }, "*");`);
      await sleep(500);
      if (s.readLog().includes("from other page")) throw new Error("the other page's call ran");
    });
  } finally {
    await s.stop();
  }
}

// The test build: a command that streams numbered messages.
{
  const s = await startSession(opt("larkspur-e2e"));
  const { driver } = s;
  try {
    await check(s, "a channel delivers 10,000 messages in order, before the answer", async () => {
      await waitFor(() => s.readLog().includes("page: script started"), "the page");
      const result = await driver.executeAsyncScript(`
        const done = arguments[0];
        const channel = 777001;
        const seen = [];
        const hooks = window.__larkspurShell;
        const deliver = hooks.channel.bind(hooks);
        hooks.channel = (batch) => {
          for (const [id, m] of batch) if (id === channel) seen.push(m.seq);
          deliver(batch);
        };
        const id = 2000000;
        addEventListener("message", (e) => {
          if (e.source !== window || !e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
          let inOrder = seen.length === 10000;
          for (let i = 0; inOrder && i < seen.length; i++) inOrder = seen[i] === i;
          done({ answer: e.data, count: seen.length, inOrder });
        });
        postMessage({ larkspur: "call", id, cmd: "e2e_channel_burst",
                      args: { count: 10000, onEvent: { __larkspurChannel: channel } } }, location.origin);`);
      equal([result.answer.ok, result.answer.value, result.count, result.inOrder], [true, 10000, 10000, true], "delivery");
    });

    await check(s, "a channel of a reloaded page gets nothing", async () => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[0];
        postMessage({ larkspur: "call", id: 2000001, cmd: "e2e_channel_burst",
                      args: { count: 200000, onEvent: { __larkspurChannel: 5 } } }, location.origin);
        setTimeout(() => { location.reload(); }, 0);
        setTimeout(() => done(true), 0);`);
      equal(result, true, "reload started");
      await sleep(1500);
      await waitFor(async () => (await driver.executeScript("return document.readyState")) === "complete", "reload");
      const seen = await driver.executeAsyncScript(`
        const done = arguments[0];
        const seen = [];
        const hooks = window.__larkspurShell;
        const deliver = hooks.channel.bind(hooks);
        hooks.channel = (batch) => { for (const [id] of batch) if (id === 5) seen.push(id); deliver(batch); };
        setTimeout(() => done(seen.length), 1000);`);
      equal(seen, 0, "messages after reload");
    });
  } finally {
    await s.stop();
  }
}

console.log(failures ? `${failures} check(s) failed` : "all window checks passed");
process.exit(failures ? 1 : 0);
