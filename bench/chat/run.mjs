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

import { newProfile, options, poller, removeProfile, signInWithToken, sleep, startHub, startSession, webdriver } from "../../tests/support/window_harness.mjs";

const { Key } = webdriver;

const opt = options();
const chars = Number(opt("chars", "50000"));
const rate = Number(opt("rate", "100"));
const tokenChars = 4;
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });

const hub = await startHub(opt("hub"), ["--chars", String(chars), "--rate", String(rate), "--token-chars", String(tokenChars)]);

const { root, env } = newProfile("larkspur-chat-bench-");
let session;
try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
  const { driver } = session;
  const box = await signInWithToken(driver, hub.url, waitFor);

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
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}
