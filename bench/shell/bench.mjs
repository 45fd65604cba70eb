// Shell benchmark: start-up to the front end's first mark, and channel throughput, each for
// Larkspur and for a bare GTK + WebKit window that loads the same page (its channel messages
// batched into scripts of the same size limit), in interleaved runs, printed as ratios of the
// medians.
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
const BURSTS = [10000, 100000];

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

// A driver session on the test build of the program; burst(count) answers the milliseconds from
// the page's call to its answer, every message counted on the way.
async function larkspurSession() {
  const env = profile();
  const port = await freePort();
  const driverProcess = spawn(opt("driver"), [`--port=${port}`], { env, stdio: "ignore" });
  await new Promise((r) => setTimeout(r, 500));
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: "larkspur", "webkitgtk:browserOptions": { binary: opt("larkspur-e2e"), args: ["--automation"] } })
    .build();
  await driver.manage().setTimeouts({ script: 120000 });
  const burst = async (count, text) => {
    const ms = await driver.executeAsyncScript(
      `const [count, text, done] = arguments;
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
                     args: { count, text, onEvent: { __larkspurChannel: channel } } }, location.origin);`,
      count,
      text,
    );
    if (ms < 0) throw new Error("messages were lost");
    return ms;
  };
  const close = async () => {
    await driver.quit();
    driverProcess.kill();
  };
  return { burst, close };
}

const ours = [];
const theirs = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await larkspurStart());
  theirs.push((await bare(0)).mark);
}
const startOurs = median(ours);
const startBare = median(theirs);
console.log(`start to "script started" (median of ${RUNS} interleaved runs):`);
console.log(`  larkspur ${startOurs.toFixed(0)} ms, bare window ${startBare.toFixed(0)} ms, ratio ${(startOurs / startBare).toFixed(2)}`);

const session = await larkspurSession();
try {
  await session.burst(1000, false);
  // The messages sent as JSON values (each written out by the channel) and as JSON texts (as the
  // turn events and command output are sent); the bare window writes its texts itself.
  for (const [text, what] of [[false, "values"], [true, "texts"]]) {
    for (const count of BURSTS) {
      const mine = [];
      const bares = [];
      for (let i = 0; i < RUNS; i++) {
        mine.push(await session.burst(count, text));
        bares.push((await bare(count)).burstMs);
      }
      const rate = (ms) => Math.round((count / ms) * 1000);
      const a = rate(median(mine));
      const b = rate(median(bares));
      console.log(`channel throughput, ${count} messages sent as ${what} (median of ${RUNS} interleaved runs):`);
      console.log(`  larkspur ${a} msg/s, bare window (batched evaluate_javascript, same script size) ${b} msg/s, ratio ${(a / b).toFixed(2)}`);
    }
  }
} finally {
  await session.close();
}
process.exit(0);
