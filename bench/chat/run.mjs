// The chat rendering benchmark: a long Markdown reply with code blocks streams from the stand-in Hub
// into the real window; the page measures its own main thread while it arrives.
//   node run.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver [--chars 50000] [--rate 100]
// Run it through bench/chat/run, which supplies the display, the session bus and the keyring.
//
// The page runs a probe that posts itself a message over and over; any gap between two probes longer
// than 2 ms was spent on other work (channel messages, the reducer, rendering, layout, paint, GC).
// Reported: the busy time per token over the whole reply and over its first and last quarter (the
// cost per token must not grow with the reply's length), the longest gap (an upper bound of the
// longest task), and the page's own "longtask" performance entries where the web view records them.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { Builder, By, Key } = require("selenium-webdriver");

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  if (i >= 0 && argv[i + 1]) return argv[i + 1];
  if (fallback !== undefined) return fallback;
  throw new Error(`missing --${name}`);
};
const chars = Number(opt("chars", "50000"));
const rate = Number(opt("rate", "100"));
const tokenChars = 4;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not there yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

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

const hub = spawn(opt("hub"), ["--chars", String(chars), "--rate", String(rate), "--token-chars", String(tokenChars)], {
  stdio: ["ignore", "pipe", "inherit"],
});
const hubUrl = await new Promise((resolve, reject) => {
  let seen = "";
  hub.stdout.on("data", (d) => {
    seen += d;
    const m = /listening on (\S+)/.exec(seen);
    if (m) resolve(`http://${m[1]}`);
  });
  hub.once("exit", () => reject(new Error("the stand-in Hub ended")));
});

const root = mkdtempSync(join(tmpdir(), "larkspur-chat-bench-"));
const env = { ...process.env, HOME: join(root, "home"), LARKSPUR_HOME: join(root, "larkspur") };
for (const k of ["CONFIG", "CACHE", "STATE", "DATA"]) env[`XDG_${k}_HOME`] = join(root, k.toLowerCase());
for (const k of ["HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"])
  mkdirSync(env[k], { recursive: true });

const port = await freePort();
const driverProcess = spawn(opt("driver"), [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
let driver;
try {
  driver = await waitFor(
    () =>
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "larkspur",
          "webkitgtk:browserOptions": { binary: opt("larkspur"), args: ["--automation"] },
        })
        .build(),
    "the WebDriver session",
  );

  await waitFor(() => driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
  await driver.findElement(By.xpath("//summary[contains(., 'Hub token')]")).click();
  const url = await driver.findElement(By.xpath("//label[.='Hub URL']/following-sibling::input[1]"));
  await url.clear();
  await url.sendKeys(hubUrl);
  await driver.findElement(By.xpath("//label[.='Token']/following-sibling::input[1]")).sendKeys("devhub-test-token");
  await driver.findElement(By.xpath("//button[.='Connect']")).click();
  const box = await waitFor(() => driver.findElement(By.css("textarea[aria-label=Message]")), "the composer");

  await driver.executeScript(`
    const replyLength = () => {
      const all = document.querySelectorAll(".msg.assistant .markdown");
      const last = all[all.length - 1];
      return last ? last.textContent.length : 0;
    };
    const state = { busy: 0, longest: 0, buckets: [], longtasks: [], gaps: [], running: true };
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) state.longtasks.push(e.duration);
      }).observe({ type: "longtask", buffered: true });
    } catch (e) {
      state.longtasks = null;
    }
    // The script time of every frame callback, the renders it starts included (they run as microtasks
    // queued inside it), apart from the web view's own layout and paint.
    state.script = 0;
    state.frames = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) =>
      raf((t) => {
        const start = performance.now();
        try {
          cb(t);
        } finally {
          queueMicrotask(() => {
            state.script += performance.now() - start;
            state.frames += 1;
          });
        }
      });
    const channel = new MessageChannel();
    let last = performance.now();
    let bucketStart = last;
    let bucketBusy = 0;
    channel.port1.onmessage = () => {
      const now = performance.now();
      const gap = now - last;
      if (gap > 2) {
        state.busy += gap;
        bucketBusy += gap;
        if (gap > state.longest) state.longest = gap;
        if (gap > 30) state.gaps.push([Math.round(gap), replyLength()]);
      }
      last = now;
      if (now - bucketStart >= 1000) {
        state.buckets.push({ busy: bucketBusy, chars: replyLength() });
        bucketStart = now;
        bucketBusy = 0;
      }
      if (state.running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    window.__chatBench = state;
  `);

  // The probe's own cost on a still page, for comparison.
  await sleep(3000);
  const idle = await driver.executeScript(`const s = window.__chatBench; const b = s.busy; s.busy = 0; s.longest = 0; s.buckets = []; s.gaps = []; s.script = 0; s.frames = 0; return b;`);
  const started = Date.now();
  await box.sendKeys("Stream the long reply", Key.ENTER);
  await waitFor(
    () => driver.executeScript(`return document.querySelector(".msg.assistant.done") !== null`),
    "the end of the reply",
    Math.max(60000, (chars / tokenChars / rate) * 1000 * 3),
  );
  const wall = Date.now() - started;
  const m = await driver.executeScript(`const s = window.__chatBench; s.running = false; return s;`);

  const tokens = Math.ceil(chars / tokenChars);
  const quarter = (from, to) => {
    // Buckets whose reply length fell in [from, to) of the reply, by rendered characters.
    let busy = 0;
    let grew = 0;
    let before = 0;
    for (const b of m.buckets) {
      const added = b.chars - before;
      const mid = (before + b.chars) / 2;
      if (added > 0 && mid >= from && mid < to) {
        busy += b.busy;
        grew += added;
      }
      before = b.chars;
    }
    return grew > 0 ? (busy / grew) * tokenChars : NaN;
  };
  const rendered = m.buckets.length > 0 ? m.buckets[m.buckets.length - 1].chars : chars;
  const fmt = (v) => (Number.isFinite(v) ? v.toFixed(2) : "n/a");
  console.log(`reply: ${chars} characters in ${tokens} tokens at ${rate} tokens/s; wall ${(wall / 1000).toFixed(1)} s`);
  console.log(`main thread busy: ${m.busy.toFixed(0)} ms in all, ${fmt(m.busy / tokens)} ms per token`);
  console.log(`of which script in frame callbacks (reducer and rendering): ${fmt(m.script / tokens)} ms per token over ${m.frames} frames`);
  console.log(`busy per token, first quarter of the reply: ${fmt(quarter(0, rendered / 4))} ms`);
  console.log(`busy per token, last quarter of the reply:  ${fmt(quarter((rendered * 3) / 4, Infinity))} ms`);
  console.log(`the probe on a still page: ${(idle / 3).toFixed(0)} ms busy per second`);
  const worst = [...m.gaps].sort((a, b) => b[0] - a[0]).slice(0, 10);
  console.log(`gaps over 30 ms: ${m.gaps.length}; the longest (ms @ rendered characters): ${worst.map(([g, c]) => `${g}@${c}`).join(" ") || "none"}`);
  console.log(`longest gap of the page's probe: ${m.longest.toFixed(1)} ms (aim: under 50 ms)`);
  console.log(
    m.longtasks === null
      ? "longtask entries: not recorded by this web view"
      : `longtask entries: ${m.longtasks.length}, longest ${fmt(Math.max(0, ...m.longtasks))} ms`,
  );
} finally {
  await driver?.quit().catch(() => undefined);
  driverProcess.kill();
  hub.kill();
  // The web process may still be writing its caches as it exits; a left-over temporary folder is
  // no failure of the run.
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`left ${root}: ${e.code ?? e}`);
  }
}
