// What every window test needs to drive the real program through WebKitWebDriver.
//
// A window test reads its options, makes a fresh profile, starts the stand-in Hub if it needs one
// and opens the window; each check runs through a check runner that prints "ok"/"FAIL" lines and
// leaves a screenshot of a failed check in the output folder:
//
//   const opt = options();
//   const out = outputFolder(opt("out"), { clearScreenshots: true });
//   const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });
//   const { root, env } = newProfile("larkspur-x-e2e-");
//   const hub = await startHub(opt("hub"));
//   const session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
//   const checks = checkRunner({ out });
//   await checks.check(session, "the window opens", async () => { ... });
//   await session.stop(); hub.stop(); removeProfile(root);
//   checks.finish("all x window checks passed");
//
// selenium-webdriver is resolved from the front end's packages, so nothing extra is installed.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
export const webdriver = require("selenium-webdriver");
const { Builder, By, Key } = webdriver;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `--name value` options; a missing one without a fallback stops the run.
export function options(argv = process.argv.slice(2)) {
  return (name, fallback) => {
    const i = argv.indexOf(`--${name}`);
    if (i >= 0 && argv[i + 1]) return argv[i + 1];
    if (fallback !== undefined) return fallback;
    throw new Error(`missing --${name}`);
  };
}

// The folder for screenshots of failed checks. Folders that two tests share keep the other's files.
export function outputFolder(dir, { clearScreenshots = false } = {}) {
  mkdirSync(dir, { recursive: true });
  if (clearScreenshots) for (const f of readdirSync(dir)) if (f.endsWith(".png")) rmSync(join(dir, f));
  return dir;
}

// A waitFor(check, what, ms = the default) that polls `check` until it gives a truthy value. With
// retryErrors a throwing check counts as "not yet" (an element not there yet) and the last error
// is told if time runs out.
export function poller({ ms: defaultMs, every, retryErrors = false }) {
  return async function waitFor(check, what, ms = defaultMs) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
      if (retryErrors) {
        try {
          const value = await check();
          if (value) return value;
        } catch (e) {
          last = e;
        }
      } else {
        const value = await check();
        if (value) return value;
      }
      if (Date.now() > end)
        throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
      await sleep(every);
    }
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The environment of a fresh profile under `root`: HOME, LARKSPUR_HOME and the XDG folders.
// The engine paints with the CPU: under Xvfb the GL is Mesa's software one, which crashes now
// and then on a loaded machine when several of the page's GL contexts share its textures (a
// segfault in swrast_dri.so, in "SkiaGPUWorker" or the compositor, taking the page with it).
// WebGL and the compositor still run on that GL.
export function profileEnv(root) {
  return {
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
    ...process.env,
    HOME: join(root, "home"),
    LARKSPUR_HOME: join(root, "larkspur"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
    XDG_DATA_HOME: join(root, "data"),
  };
}

// A fresh temporary profile with its HOME and XDG folders made; LARKSPUR_HOME is left for the
// program to make, as on a first start.
export function newProfile(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const env = profileEnv(root);
  for (const k of ["HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"])
    mkdirSync(env[k], { recursive: true });
  return { root, env };
}

// The web process may still be writing its caches as it exits; a left-over temporary folder is
// no failure of the run.
export function removeProfile(root) {
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`left ${root}: ${e.code ?? e}`);
  }
}

const connectDriver = poller({ ms: 20000, every: 50 });

// WebKitWebDriver on a free port and a session that starts `binary` with --automation; the
// program inherits the driver's environment `env` and gets `args` after --automation. stop() ends
// the session, then the driver.
export async function startSession({ driver: driverPath, binary, env, args = [] }) {
  const port = await freePort();
  const driverProcess = spawn(driverPath, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  let driver;
  try {
    driver = await connectDriver(async () => {
      try {
        return await new Builder()
          .usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities({
            browserName: "larkspur",
            "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
          })
          .build();
      } catch (e) {
        if (String(e).includes("ECONNREFUSED")) return undefined;
        throw e;
      }
    }, "the WebDriver session");
  } catch (e) {
    driverProcess.kill();
    throw e;
  }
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

// The stand-in Hub as a program; resolves once its first line has told its address. Its /_devhub
// endpoints report what it was asked and what it answered, and take the faults to inject.
export function startHub(binary, args = []) {
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const m = /listening on (\S+)/.exec(line);
      if (!m) return reject(new Error(`the stand-in Hub said: ${line}`));
      const url = `http://${m[1]}`;
      const api = async (method, path, body) => {
        const res = await fetch(url + path, {
          method,
          headers: { "Content-Type": "application/json" },
          ...(body ? { body: JSON.stringify(body) } : {}),
        });
        return res.headers.get("content-type")?.includes("json") ? res.json() : null;
      };
      resolve({
        url,
        answers: () => api("GET", "/_devhub/answers"),
        requests: () => api("GET", "/_devhub/requests"),
        faults: (f) => api("POST", "/_devhub/faults", f),
        stop: () => child.kill(),
      });
    });
    child.once("exit", (code) => reject(new Error(`the stand-in Hub ended with ${code}`)));
  });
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
export const call = (driver, cmd, args) => driver.executeAsyncScript(CALL, cmd, args);

// The same, for a command that must succeed: its value, or a throw naming the command and its error.
export async function callOk(driver, cmd, args = {}) {
  const answer = await call(driver, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

export function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}

// Runs checks one after another: a failing check is counted, told with its stack and photographed
// (from the session's driver) into `out`, and the run goes on. finish() tells the count and ends
// the process with its status.
export function checkRunner({ out, prefix = "" }) {
  let failures = 0;
  return {
    async check(session, name, body) {
      try {
        await body();
        console.log(`ok   ${name}`);
      } catch (e) {
        failures++;
        console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
        try {
          const png = await session.driver.takeScreenshot();
          const file = join(out, `${prefix}${name.replace(/[^a-z0-9]+/gi, "-")}.png`);
          writeFileSync(file, png, "base64");
          console.log(`     screenshot: ${file}`);
        } catch (s) {
          console.log(`     no screenshot: ${s}`);
        }
      }
    },
    finish(passed) {
      console.log(failures ? `${failures} check(s) failed` : passed);
      process.exit(failures ? 1 : 0);
    },
  };
}

// A keeper of screenshots for a look (not for asserting): shot(name) writes `name`.png into `dir`,
// or does nothing without a folder. `driver` is asked for the session's driver at each shot; a
// capture can lag the page by a frame, so with `settleMs` it waits that long first.
export function screenshotKeeper(dir, driver, { settleMs = 0 } = {}) {
  return async function shot(name) {
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    if (settleMs > 0) await sleep(settleMs);
    writeFileSync(join(dir, `${name}.png`), await driver().takeScreenshot(), "base64");
  };
}

// The chat window's own landmarks, for the tests that sign in and talk to the stand-in Hub.

// The button whose text or accessible name is `name`.
export const buttonNamed = (driver, name) =>
  driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(name)} or @aria-label=${JSON.stringify(name)}]`));

// Presses a control of the top bar by its name: in the bar, or in its More menu when the bar, short
// of room beside a panel, has moved it there.
export async function pressBarControl(driver, name) {
  const direct = await driver.findElements(By.xpath(`//header//div[@class='toolbar']//button[@aria-label=${JSON.stringify(name)}]`));
  if (direct.length > 0) return direct[0].click();
  await driver.findElement(By.css("header .topbar-more > button")).click();
  await driver.findElement(By.xpath(`//header//div[@role='menu']//button[@aria-label=${JSON.stringify(name)}]`)).click();
}

// Types `text` into the composer and sends it.
export async function sendMessage(driver, text) {
  const box = await driver.findElement(By.css("textarea[aria-label=Message]"));
  await box.sendKeys(text, Key.ENTER);
}

// Signs in on the sign-in screen with the Hub's address and a token; resolves to the composer.
export async function signInWithToken(driver, hubUrl, waitFor) {
  await waitFor(() => driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
  await driver.findElement(By.xpath("//summary[contains(., 'Hub token')]")).click();
  const url = await driver.findElement(By.xpath("//label[.='Hub URL']/following-sibling::input[1]"));
  await url.clear();
  await url.sendKeys(hubUrl);
  await driver.findElement(By.xpath("//label[.='Token']/following-sibling::input[1]")).sendKeys("devhub-test-token");
  await buttonNamed(driver, "Connect").click();
  return waitFor(() => driver.findElement(By.css("textarea[aria-label=Message]")), "the composer");
}

// The page's replies as most checks read them: each with its `status` and its Markdown's text.
export const readReplies = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({
  status: [...m.classList].find((c) => c !== "msg" && c !== "assistant"),
  text: [...m.querySelectorAll(".markdown")].map((x) => x.textContent).join(" "),
}))`);

// The approval cards shown: each card's label, where it acts and its buttons.
export const readApprovalCards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll(".permission-dock [role=group]")].map((g) => ({
  label: g.getAttribute("aria-label"),
  where: g.querySelector(".approval-where")?.textContent,
  buttons: [...g.querySelectorAll("button")].map((b) => b.textContent),
}))`);

// The rows of the last reply's client calls: label and summary (or error).
export const readLastReplyCalls = (driver) =>
  driver.executeScript(`const msgs = document.querySelectorAll(".msg.assistant");
  const last = msgs[msgs.length - 1];
  return last ? [...last.querySelectorAll(".client-call")].map((r) => [
    r.querySelector(".client-call-label")?.textContent,
    (r.querySelector(".client-call-summary") ?? r.querySelector(".client-call-error"))?.textContent ?? null,
  ]) : []`);

// Waits until the page shows `count` replies and the last has stopped streaming; resolves to it.
// `replies` reads the replies as the test wants to see them, each with its `status`.
export function replyEnded(waitFor, replies, count) {
  return waitFor(async () => {
    const r = await replies();
    return r.length === count && r[count - 1].status !== "streaming" ? r[count - 1] : undefined;
  }, `reply ${count} to end`, 30000);
}

// The turns of the open chat as a test sends them: `send(text)` types a message and counts the reply
// it awaits; `ended()` waits for that reply to end and resolves to it; `recount()` takes the count
// from the page (after another chat opened).
export function chatTurns(driver, waitFor) {
  const replies = () => readReplies(driver);
  let count = 0;
  return {
    replies,
    async send(text) {
      await sendMessage(driver, text);
      count += 1;
    },
    ended: () => replyEnded(waitFor, replies, count),
    async recount() {
      count = (await replies()).length;
    },
  };
}

// Answers the page's native dialogs in place of the user: a question with `message` ("Yes" or
// "No"), a file or folder picker with `open` and a save dialog with `save` (a path, or null for a
// cancelled one). Each dialog
// asked is kept in window.__dialogs. The native dialogs are the desktop's own and take no
// WebDriver input; a reload of the page needs this again.
export function answerDialogs(driver, answers) {
  return driver.executeScript(
    `
    const answers = arguments[0];
    window.__dialogAnswers = answers;
    if (window.__dialogs) return;
    window.__dialogs = [];
    const post = window.postMessage.bind(window);
    window.postMessage = (message, ...rest) => {
      const kind = message && message.larkspur === "call" && /^plugin:dialog\\|(message|open|save)$/.exec(message.cmd);
      if (!kind || !(kind[1] in window.__dialogAnswers)) return post(message, ...rest);
      window.__dialogs.push({ kind: kind[1], args: message.args });
      post({ larkspur: "answer", id: message.id, ok: true, value: window.__dialogAnswers[kind[1]] }, location.origin);
    };
  `,
    answers,
  );
}

// Makes `path` the folder of the Hub's first chat as a user who opened it there would: the folder
// is registered, the page's storage maps the chat to it, and the chat is opened again from the
// sidebar (the button titled `chatTitle`, else the first), until its folder chip shows
// `Workspace: {folderName}`. Resolves to the folder's registry entry.
export async function openFolderForChat(driver, hubUrl, path, { folderName, chatTitle, waitFor }) {
  const opened = await call(driver, "workspaces_open", { path });
  if (!opened.ok) throw new Error(`workspaces_open: ${JSON.stringify(opened.error)}`);
  const sessions = await (await fetch(hubUrl + "/sessions", { headers: { Authorization: "Bearer devhub-test-token" } })).json();
  const chatId = (Array.isArray(sessions) ? sessions : sessions.sessions)[0].id;
  await driver.executeScript(
    `localStorage.setItem("larkspur.sessionWorkspaces", JSON.stringify({ [arguments[0]]: arguments[1] }))`,
    chatId, opened.value.id);
  await buttonNamed(driver, "+ New chat").click();
  const chat = chatTitle === undefined
    ? "//nav[@aria-label='Chats']//button"
    : `//nav[@aria-label='Chats']//button[.=${JSON.stringify(chatTitle)}]`;
  await (await waitFor(() => driver.findElement(By.xpath(chat)), "the chat in the sidebar")).click();
  await waitFor(() => buttonNamed(driver, `Workspace: ${folderName}`), "the folder chip");
  return opened.value;
}
