// The organisation map benchmark: the real window shows the map of a large organisation (240
// automations, the most the sphere draws) under software GL, then is minimised.
//   node run.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver [--automations 240] [--seconds 10]
// Run it through bench/map/run, which supplies the display, the session bus and the keyring.
//
// Reported while the map shows: the frames the page drew, the time between them (mean, median,
// 95th percentile, longest) and the script time of each frame callback (three.js building and
// submitting the frame); and the CPU time of the whole program (its own process, the web process
// and the other helper processes) as a share of one core. Then the same CPU share while the window
// is minimised with the map open (the page is hidden, so the sphere must draw nothing), and, for
// comparison, with the map closed.

import { readdirSync, readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { newProfile, options, poller, removeProfile, signInWithToken, sleep, startHub, startSession, webdriver } from "../../tests/support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const automations = Number(opt("automations", "240"));
const seconds = Number(opt("seconds", "10"));
const waitFor = poller({ ms: 30000, every: 100, retryErrors: true });
const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

// The CPU time (in seconds) of every process whose command is the program, and of their descendants.
function programCpu(binary) {
  const procs = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      let exe = "";
      try {
        exe = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0];
      } catch {
        exe = "";
      }
      procs.set(Number(name), { ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / ticks, exe });
    } catch {
      // the process ended meanwhile
    }
  }
  const roots = [...procs].filter(([, p]) => p.exe === binary).map(([pid]) => pid);
  const inTree = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; hops++) {
      if (roots.includes(p)) return true;
      p = procs.get(p)?.ppid ?? 0;
    }
    return false;
  };
  let total = 0;
  for (const [pid, p] of procs) if (inTree(pid)) total += p.cpu;
  return { total, processes: [...procs.keys()].filter(inTree).length };
}

async function cpuShare(binary, ms) {
  const a = programCpu(binary);
  const t0 = performance.now();
  await sleep(ms);
  const b = programCpu(binary);
  return { share: (b.total - a.total) / ((performance.now() - t0) / 1000), processes: b.processes };
}

const quantile = (xs, q) => {
  if (xs.length === 0) return NaN;
  const sorted = [...xs].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fmt = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : "n/a");
const pct = (v) => `${fmt(v * 100, 1)} % of one core`;

const hub = await startHub(opt("hub"), ["--map-automations", String(automations)]);
const { root, env } = newProfile("larkspur-map-bench-");
const binary = opt("larkspur");
let session;
try {
  session = await startSession({ driver: opt("driver"), binary, env });
  const { driver } = session;
  await signInWithToken(driver, hub.url, waitFor);

  // Every frame callback's start and its script time, the renders it starts included.
  await driver.executeScript(`
    const state = { frames: [], script: [], recording: false };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) =>
      raf((t) => {
        const start = performance.now();
        try {
          cb(t);
        } finally {
          if (state.recording) {
            state.frames.push(start);
            state.script.push(performance.now() - start);
          }
        }
      });
    window.__mapBench = state;
  `);
  await sleep(2000);
  const idleChat = await cpuShare(binary, seconds * 1000);

  await driver.findElement(By.xpath("//button[normalize-space(.)='Map']")).click();
  await waitFor(() => driver.executeScript(`return window.__THREE__ !== undefined && document.querySelector(".org-map-core canvas") !== null`), "the sphere");
  const label = await driver.findElement(By.css(".org-map-core canvas")).getAttribute("aria-label");
  await sleep(2000);
  await driver.executeScript(`window.__mapBench.recording = true`);
  const shown = await cpuShare(binary, seconds * 1000);
  const m = await driver.executeScript(`const s = window.__mapBench; s.recording = false; const out = { frames: s.frames, script: s.script }; s.frames = []; s.script = []; return out;`);

  await driver.manage().window().minimize();
  await waitFor(async () => (await driver.executeScript(`return document.visibilityState`)) === "hidden", "the hidden page");
  await sleep(2000);
  await driver.executeScript(`window.__mapBench.recording = true`);
  const hidden = await cpuShare(binary, seconds * 1000);
  const hiddenFrames = await driver.executeScript(`const s = window.__mapBench; s.recording = false; const n = s.frames.length; s.frames = []; return n;`);

  const gaps = m.frames.slice(1).map((t, i) => t - m.frames[i]);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  console.log(`map: ${label}; ${seconds} s per phase; CPU is the program's ${shown.processes} processes`);
  console.log(`shown: ${m.frames.length} frames (${fmt(m.frames.length / seconds, 1)} per second)`);
  console.log(`  time between frames: mean ${fmt(mean(gaps))} ms, median ${fmt(quantile(gaps, 0.5))} ms, 95th ${fmt(quantile(gaps, 0.95))} ms, longest ${fmt(Math.max(...gaps))} ms`);
  console.log(`  script per frame: mean ${fmt(mean(m.script))} ms, 95th ${fmt(quantile(m.script, 0.95))} ms`);
  console.log(`  CPU: ${pct(shown.share)}`);
  console.log(`hidden (window minimised, map open): ${hiddenFrames} frames; CPU: ${pct(hidden.share)}`);
  console.log(`for comparison, the chat without the map, shown: CPU: ${pct(idleChat.share)}`);
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}
