// Shell benchmark: start-up to the front end's first mark, and channel throughput, each for
// Larkspur and for a bare GTK + WebKit window that loads the same page, printed as ratios.
//   node bench.mjs --larkspur BIN --larkspur-e2e BIN --bare BIN --dist DIR --driver WebKitWebDriver
// Run under a display (xvfb-run) and a session bus (dbus-run-session).

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../ui/package.json"));
const { Builder } = require("selenium-webdriver");

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(`--${name}`);
  if (i < 0 || !argv[i + 1]) throw new Error(`missing --${name}`);
  return argv[i + 1];
};
const RUNS = 5;
const MESSAGES = 10000;

function profile() {
  const root = mkdtempSync(join(tmpdir(), "larkspur-bench-"));
  const env = { ...process.env, ASAN_OPTIONS: "detect_leaks=0", LARKSPUR_HOME: join(root, "larkspur") };
  for (const [k, d] of [["HOME", "home"], ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"], ["XDG_STATE_HOME", "state"]]) {
    env[k] = join(root, d);
    mkdirSync(env[k], { recursive: true });
  }
  return env;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Spawn to the first "page: script started" line in launch.log.
async function larkspurStart() {
  const env = profile();
  const log = join(env.XDG_STATE_HOME, "Larkspur", "Logs", "launch.log");
  const t0 = performance.now();
  const child = spawn(opt("larkspur"), ["--automation"], { env, stdio: "ignore" });
  for (;;) {
    if (existsSync(log) && readFileSync(log, "utf8").includes("page: script started")) break;
    if (performance.now() - t0 > 20000) throw new Error("larkspur never marked its start");
    await new Promise((r) => setTimeout(r, 2));
  }
  const ms = performance.now() - t0;
  child.kill();
  return ms;
}

// Spawn to the bare window's "mark" line; with a burst, also its "burst <ms>" line.
function bare(burst) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const args = [opt("dist")];
    if (burst) args.push("--burst", String(burst));
    const child = spawn(opt("bare"), args, { env: profile(), stdio: ["ignore", "pipe", "ignore"] });
    let mark;
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (mark === undefined && text.includes("mark\n")) {
        mark = performance.now() - t0;
        if (!burst) {
          child.kill();
          resolve({ mark });
        }
      }
      const m = /burst ([0-9.]+)/.exec(text);
      if (burst && m) {
        child.kill();
        resolve({ mark, burstMs: Number(m[1]) });
      }
    });
    child.on("exit", () => reject(new Error("the bare window ended early")));
  });
}

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function larkspurThroughput() {
  const env = profile();
  const port = await freePort();
  const driverProcess = spawn(opt("driver"), [`--port=${port}`], { env, stdio: "ignore" });
  await new Promise((r) => setTimeout(r, 500));
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: "larkspur", "webkitgtk:browserOptions": { binary: opt("larkspur-e2e"), args: ["--automation"] } })
    .build();
  try {
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      times.push(
        await driver.executeAsyncScript(
          `const [count, done] = arguments;
           const channel = 900000 + Math.floor(Math.random() * 1e6);
           const id = channel;
           let seen = 0;
           const hooks = window.__larkspurShell;
           const deliver = hooks.channel.bind(hooks);
           hooks.channel = (batch) => { for (const [c] of batch) if (c === channel) seen++; deliver(batch); };
           const t0 = performance.now();
           addEventListener("message", (e) => {
             if (e.source !== window || !e.data || e.data.id !== id || e.data.larkspur !== "answer") return;
             hooks.channel = deliver;
             done(seen === count ? performance.now() - t0 : -1);
           });
           postMessage({ larkspur: "call", id, cmd: "e2e_channel_burst",
                         args: { count, onEvent: { __larkspurChannel: channel } } }, location.origin);`,
          MESSAGES,
        ),
      );
    }
    if (times.some((t) => t < 0)) throw new Error("messages were lost");
    return median(times);
  } finally {
    await driver.quit();
    driverProcess.kill();
  }
}

const ours = [];
const theirs = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await larkspurStart());
  theirs.push((await bare(0)).mark);
}
const startOurs = median(ours);
const startBare = median(theirs);

const burstOurs = await larkspurThroughput();
const bareBursts = [];
for (let i = 0; i < RUNS; i++) bareBursts.push((await bare(MESSAGES)).burstMs);
const burstBare = median(bareBursts);

const rate = (ms) => Math.round((MESSAGES / ms) * 1000);
console.log(`start to "script started" (median of ${RUNS}):`);
console.log(`  larkspur ${startOurs.toFixed(0)} ms, bare window ${startBare.toFixed(0)} ms, ratio ${(startOurs / startBare).toFixed(2)}`);
console.log(`channel throughput, ${MESSAGES} messages (median of ${RUNS}):`);
console.log(`  larkspur ${rate(burstOurs)} msg/s, bare window (one evaluation per message) ${rate(burstBare)} msg/s, ratio ${(rate(burstOurs) / rate(burstBare)).toFixed(2)}`);
process.exit(0);
