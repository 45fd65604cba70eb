// Window tests of signing in: the real program under Xvfb against the stand-in Hub, with a real
// keyring on the session bus.
//   node signin.e2e.mjs --larkspur BIN --devhub BIN --probe BIN --driver WebKitWebDriver --out DIR
// The profile (HOME, LARKSPUR_HOME, XDG folders) is fresh for the run and kept across the
// restart; a failing check leaves a screenshot in DIR.

import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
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
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Objects compare by their members, whatever order the transport gave them.
const canonical = (v) =>
  Array.isArray(v)
    ? v.map(canonical)
    : v && typeof v === "object"
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
      : v;

function equal(actual, expected, what) {
  const a = JSON.stringify(canonical(actual));
  const b = JSON.stringify(canonical(expected));
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}

// The stand-in Hub as a program; resolves once it has told its address.
function startDevhub() {
  const child = spawn(opt("devhub"), [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const m = /listening on (\S+)/.exec(line);
      if (!m) return reject(new Error(`devhub said: ${line}`));
      resolve({ url: `http://${m[1]}`, stop: () => child.kill() });
    });
    child.once("exit", (code) => reject(new Error(`devhub exited with ${code}`)));
  });
}

const root = mkdtempSync(join(tmpdir(), "larkspur-signin-e2e-"));
const env = {
  ...process.env,
  HOME: join(root, "home"),
  LARKSPUR_HOME: join(root, "larkspur"),
  XDG_CONFIG_HOME: join(root, "config"),
  XDG_CACHE_HOME: join(root, "cache"),
  XDG_STATE_HOME: join(root, "state"),
  XDG_DATA_HOME: join(root, "data"),
};
for (const k of ["HOME", "LARKSPUR_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"])
  mkdirSync(env[k], { recursive: true });

async function startProgram() {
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

const keyringToken = () => execFileSync(opt("probe"), ["--lookup", "larkspur", "hub-token"], { encoding: "utf8" }).trim();

const find = async (driver, css) => (await driver.findElements(By.css(css)))[0];
// The button whose text is `name`, or undefined (also while the page re-renders under us).
async function button(driver, name) {
  try {
    for (const b of await driver.findElements(By.css("button"))) if ((await b.getText()) === name) return b;
  } catch {
    // a stale element: the next look finds the new one
  }
  return undefined;
}

let failures = 0;
async function check(session, name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    try {
      const file = join(out, `signin-${name.replace(/[^a-z0-9]+/gi, "-")}.png`);
      writeFileSync(file, await session.driver.takeScreenshot(), "base64");
      console.log(`     screenshot: ${file}`);
    } catch (s) {
      console.log(`     no screenshot: ${s}`);
    }
  }
}

const hub = await startDevhub();
try {
  equal(keyringToken(), "(none)", "the keyring before the run");
  // The Hub's address is known (as a demo profile sets it) but nobody has signed in yet.
  writeFileSync(join(env.LARKSPUR_HOME, "settings.json"), JSON.stringify({ hub_url: hub.url }, null, 2));

  let s = await startProgram();
  try {
    await check(s, "a new user signs in by device code", async () => {
      const start = await waitFor(() => button(s.driver, "Sign in with Velmor"), "the sign-in button");
      await start.click();
      const code = await waitFor(() => find(s.driver, "[aria-label='Sign-in code']"), "the sign-in code");
      if (!(await code.getText())) throw new Error("empty sign-in code");
      await waitFor(() => find(s.driver, "nav[aria-label='Chats']"), "the app after sign-in");
      equal(readFileSync(join(env.LARKSPUR_HOME, "settings.json"), "utf8"), `{\n  "hub_url": "${hub.url}"\n}`, "settings.json");
      equal(keyringToken(), "devhub-test-token", "the token in the keyring");
    });
  } finally {
    await s.stop();
  }

  s = await startProgram();
  try {
    await check(s, "a restart is still signed in", async () => {
      await waitFor(() => find(s.driver, "nav[aria-label='Chats']"), "the app at start");
      equal(await button(s.driver, "Sign in with Velmor"), undefined, "the sign-in button");
      const loaded = await call(s.driver, "load_settings", {});
      equal(loaded.value, { has_token: true, hub_url: hub.url }, "load_settings");
      const me = await call(s.driver, "hub_request", { method: "GET", path: "/me" });
      if (!me.ok) throw new Error(`GET /me through the relay: ${JSON.stringify(me.error)}`);
    });
    await check(s, "the relay's refusals and errors read as they should", async () => {
      const refresh = await call(s.driver, "hub_request", { method: "POST", path: "/auth/refresh/" });
      equal(refresh.error, { detail: null, message: "refused: /auth/refresh/ is not relayed: refresh_token rotates the token", status: null }, "refresh relayed");
      const path = await call(s.driver, "hub_request", { method: "GET", path: "/../x" });
      equal(path.error, { detail: null, message: "refused: /../x is not a Hub path", status: null }, "bad path");
    });
    await check(s, "signing out removes the token from the keyring", async () => {
      const answer = await call(s.driver, "sign_out", { everywhere: false });
      equal(answer.ok, true, "sign_out answered");
      equal(keyringToken(), "(none)", "the keyring after sign-out");
      await s.driver.navigate().refresh();
      await waitFor(() => button(s.driver, "Sign in with Velmor"), "the sign-in screen after sign-out");
    });
  } finally {
    await s.stop();
  }
} finally {
  hub.stop();
}

console.log(failures ? `${failures} check(s) failed` : "all sign-in window checks passed");
process.exit(failures ? 1 : 0);
