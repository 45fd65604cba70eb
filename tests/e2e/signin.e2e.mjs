// Window tests of signing in: the real program under Xvfb against the stand-in Hub, with a real
// keyring on the session bus.
//   node signin.e2e.mjs --larkspur BIN --devhub BIN --probe BIN --driver WebKitWebDriver --out DIR
// The profile (HOME, LARKSPUR_HOME, XDG folders) is fresh for the run and kept across the
// restart; a failing check leaves a screenshot in DIR.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { call, checkRunner, newProfile, options, outputFolder, poller, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"));
const waitFor = poller({ ms: 15000, every: 100 });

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

const { env } = newProfile("larkspur-signin-e2e-");
// The Hub's address goes into the configuration folder's settings.json before the first start;
// the user's own settings.json in the program's home folder is a file apart.
const hubSettings = join(env.XDG_CONFIG_HOME, "ai.velmor.larkspur", "settings.json");
const userSettings = join(env.LARKSPUR_HOME, "settings.json");
const userLayer = JSON.stringify({ model_tier: "strong", permissions: { allow: ["cmd.run: make*"] } }, null, 2);
mkdirSync(env.LARKSPUR_HOME, { recursive: true });
mkdirSync(dirname(hubSettings), { recursive: true });

const startProgram = () => startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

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

const checks = checkRunner({ out, prefix: "signin-" });
const check = checks.check;

const hub = await startHub(opt("devhub"));
try {
  equal(keyringToken(), "(none)", "the keyring before the run");
  // The Hub's address is known (as a demo profile sets it) but nobody has signed in yet.
  writeFileSync(hubSettings, JSON.stringify({ hub_url: hub.url }, null, 2));
  writeFileSync(userSettings, userLayer);

  let s = await startProgram();
  try {
    await check(s, "a new user signs in by device code", async () => {
      const start = await waitFor(() => button(s.driver, "Sign in with Velmor"), "the sign-in button");
      await start.click();
      const code = await waitFor(() => find(s.driver, "[aria-label='Sign-in code']"), "the sign-in code");
      if (!(await code.getText())) throw new Error("empty sign-in code");
      await waitFor(() => find(s.driver, "nav[aria-label='Chats']"), "the app after sign-in");
      equal(readFileSync(hubSettings, "utf8"), `{\n  "hub_url": "${hub.url}"\n}`, "the Hub's settings.json");
      equal(readFileSync(userSettings, "utf8"), userLayer, "the user's settings.json");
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

checks.finish("all sign-in window checks passed");
