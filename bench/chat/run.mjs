// The chat rendering benchmark: a long Markdown reply with code blocks streams from the stand-in Hub
// into the real window; the page measures its own main thread while it arrives.
//   node run.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver [--chars 50000] [--rate 100]
//                [--settle 30] [--replies 1] [--probe on|off] [--token-chars 4]
// Run it through bench/chat/run, which supplies the display, the session bus and the keyring.
//
// The page runs a probe that posts itself a message over and over; any gap between two probes longer
// than 2 ms was spent on other work (channel messages, the reducer, rendering, layout, paint, GC).
// Streamed tokens are drawn together on frames some 50 ms apart, so a frame callback draws several.
// Reported: the busy time per token over the whole reply and over its first and last tenth (the
// cost per token must not grow with the reply's length), split into our script, the frames' style and
// layout and the rest, and the growth of a line fitted to every second of the reply; the longest gap
// (an upper bound of the longest task), the gaps over 16 ms apart from the web view's own memory
// checks, each with the script and layout it held, and the page's own "longtask" performance entries
// where the web view records them.
// With --probe off no probe runs (on a still page its messages keep the main thread about half
// busy by themselves): the kernel's count of the main thread's time on a CPU
// then stands for the busy time, split by the same seconds, and no gaps are measured.
// Then the web process's anonymous memory: before the reply, once it ended, after --settle seconds,
// and after a New chat and another --settle seconds (what a finished reply leaves behind). With
// --replies N the same reply streams N times in all, each in a new chat, and the memory after each
// is printed (what stays after the first and no more after the next is kept for reuse, not held),
// with each further reply's busy time, its shares' first and last tenth, its fitted line and gaps.

import { readdirSync, readFileSync } from "node:fs";
import { newProfile, options, poller, removeProfile, signInWithToken, sleep, startHub, startSession, webdriver } from "../../tests/support/window_harness.mjs";

const { By, Key } = webdriver;

// The web process of this run's window: the one whose environment names this run's profile.
function webProcess(home) {
  const want = `LARKSPUR_HOME=${home}`;
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      // The kernel keeps the first 15 bytes of a process name.
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(want)) return pid;
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return undefined;
}

// Its anonymous resident memory in MiB (the JavaScript heap, the DOM, the render tree).
function anonMiB(pid) {
  const m = /RssAnon:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

// The time its main thread (the thread whose id is the process's) has spent on a CPU, in ns.
function mainThreadNs(pid) {
  return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);
}

const opt = options();
const chars = Number(opt("chars", "50000"));
const rate = Number(opt("rate", "100"));
const settle = Number(opt("settle", "30"));
const replies = Number(opt("replies", "1"));
const probe = opt("probe", "on") !== "off";
const tokenChars = Number(opt("token-chars", "4"));
const memoryCheckMs = 30000;
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });
// The reply's end is asked for once a second: each question is a script run in the page.
const waitForEnd = poller({ ms: 20000, every: 1000, retryErrors: true });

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
    // What a reply's measurement counts from.
    const counts = () => ({ busy: 0, longest: 0, longestScript: 0, buckets: [], gaps: [], script: 0, layout: 0, bucketScript: 0, bucketOther: 0, bucketLayout: 0, frames: 0, channel: 0, deliveries: 0, longestChannel: 0, input: 0, longestInput: 0, startedAt: Date.now() });
    const state = { ...counts(), longtasks: [], running: true };
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) state.longtasks.push(e.duration);
      }).observe({ type: "longtask", buffered: true });
    } catch (e) {
      state.longtasks = null;
    }
    // The script time of every frame callback, the renders it starts included (they run as microtasks
    // queued inside it), apart from the web view's own layout and paint. The style and layout it asks
    // for (the chat reads its height to keep the reply's end in view) are timed in the reads that ask
    // and counted apart, and so is what is left of them at the callback's end, brought forward there:
    // the web view would do it next in the same frame anyway. The rest of a frame is painting and
    // compositing.
    const timeLayout = (proto, name) => {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      const inner = d.get ?? d.value;
      const timed = function (...args) {
        const t = performance.now();
        try {
          return inner.apply(this, args);
        } finally {
          const spent = performance.now() - t;
          state.layout += spent;
          state.bucketLayout += spent;
        }
      };
      Object.defineProperty(proto, name, d.get ? { ...d, get: timed } : { ...d, value: timed });
    };
    for (const name of ["scrollHeight", "scrollWidth", "scrollTop", "clientHeight", "clientWidth", "getBoundingClientRect"])
      timeLayout(Element.prototype, name);
    for (const name of ["offsetHeight", "offsetWidth"]) timeLayout(HTMLElement.prototype, name);
    // What our script took since start, less the style and layout it asked for; then the style and
    // layout it left are brought forward (the web view would do them next in the same frame anyway).
    const spentSince = (start, laidBefore) => {
      const spent = performance.now() - start - (state.layout - laidBefore);
      document.documentElement.getBoundingClientRect();
      return spent;
    };
    // Adds to one of our counts, keeping its longest and the reply's length at it.
    const addTo = (key, longest, spent) => {
      state[key] += spent;
      if (spent > state[longest]) {
        state[longest] = spent;
        state[longest + "At"] = replyLength();
      }
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) =>
      raf((t) => {
        const start = performance.now();
        const laidBefore = state.layout;
        try {
          cb(t);
        } finally {
          queueMicrotask(() => {
            const spent = spentSince(start, laidBefore);
            addTo("script", "longestScript", spent);
            state.bucketScript += spent;
            state.frames += 1;
          });
        }
      });
    // The script of input events (a key typed into the message box, the Enter that sends it): from
    // the window's capturing listener, which runs before the page's own, to its bubbling one, which
    // runs after them and after the renders they start (queued as microtasks behind each listener);
    // the style and layout in them and after them are counted as layout.
    let inputStart = 0;
    let inputLaid = 0;
    for (const type of ["keydown", "keypress", "beforeinput", "input", "keyup", "mousedown", "mouseup", "click"]) {
      window.addEventListener(type, () => {
        inputStart = performance.now();
        inputLaid = state.layout;
      }, true);
      window.addEventListener(type, () => {
        const spent = spentSince(inputStart, inputLaid);
        addTo("input", "longestInput", spent);
        state.bucketOther += spent;
      });
    }
    // The time the page's channel takes to hand the messages on (the turn's events into the reducer).
    const hooks = window.__larkspurShell;
    const deliver = hooks.channel.bind(hooks);
    // Changes drawn at once (the reply's start and end) are drawn in a microtask queued while they
    // are handed on, so the count ends in one queued after it, as for a frame callback.
    hooks.channel = (batch) => {
      const start = performance.now();
      const laidBefore = state.layout;
      try {
        return deliver(batch);
      } finally {
        queueMicrotask(() => {
          const spent = spentSince(start, laidBefore);
          addTo("channel", "longestChannel", spent);
          state.bucketOther += spent;
          state.deliveries += 1;
        });
      }
    };
    // The probe's messages keep the main thread about half busy on a still page; without it, a
    // timer closes each second's counts instead.
    const probing = ${probe};
    const channel = new MessageChannel();
    let last = performance.now();
    let bucketStart = last;
    let bucketBusy = 0;
    // Our script in frame callbacks and the channel, and the frames' style and layout, so far: what
    // of a gap was theirs is what they grew by across it. (The script of input events, such as the
    // send that starts the reply, is counted with them.)
    const ours = () => [state.script + state.channel + state.input, state.layout];
    let oursBefore = ours();
    channel.port1.onmessage = () => {
      const now = performance.now();
      const gap = now - last;
      const oursNow = ours();
      if (gap > 2) {
        state.busy += gap;
        bucketBusy += gap;
        if (gap > state.longest) state.longest = gap;
        if (gap > 16) state.gaps.push([Math.round(gap), replyLength(), now - gap, oursNow[0] - oursBefore[0], oursNow[1] - oursBefore[1]]);
      }
      oursBefore = oursNow;
      if (now - bucketStart >= 1000) closeBucket(now);
      // The probe's own reading of the reply's length (its text, which grows with it) is left out.
      last = performance.now();
      if (state.running) channel.port2.postMessage(0);
    };
    // Each second's counts, with the wall-clock time they end at (to match the kernel's count of the
    // main thread's time, read outside the page).
    const closeBucket = (now) => {
      state.buckets.push({ busy: probing ? bucketBusy : NaN, script: state.bucketScript, other: state.bucketOther, layout: state.bucketLayout, chars: replyLength(), at: Date.now() });
      bucketStart = now;
      bucketBusy = 0;
      state.bucketScript = 0;
      state.bucketOther = 0;
      state.bucketLayout = 0;
    };
    if (probing) channel.port2.postMessage(0);
    else
      setInterval(() => {
        if (state.running) closeBucket(performance.now());
      }, 1000);
    window.__chatBench = state;
    // Counts from zero again before a reply, starting the probe again if it had stopped.
    window.__chatBenchRestart = () => {
      Object.assign(state, counts());
      last = bucketStart = performance.now();
      oursBefore = ours();
      bucketBusy = 0;
      if (!state.running) {
        state.running = true;
        if (probing) channel.port2.postMessage(0);
      }
    };
  `);

  // Start-up's own work ends first (the highlighter builds its grammars in the first seconds), then
  // the probe's own cost on a still page, for comparison.
  await sleep(5000);
  await driver.executeScript(`window.__chatBench.busy = 0;`);
  await sleep(3000);
  const idle = await driver.executeScript(`const b = window.__chatBench.busy; window.__chatBenchRestart(); return b;`);
  const pid = webProcess(env.LARKSPUR_HOME);
  const memory = { before: pid ? anonMiB(pid) : NaN };
  // Without the probe, the kernel's count of the main thread's time, read ten times a second to split
  // by the page's seconds, and at each reply's start and end.
  const cpuSamples = [];
  const sampleCpu = () => {
    if (pid && !probe) cpuSamples.push([Date.now(), mainThreadNs(pid)]);
  };
  const sampler = setInterval(sampleCpu, 100);
  // The page's elements: what of the page's own tree a reply leaves behind.
  const elementCount = () => driver.executeScript(`return document.getElementsByTagName("*").length`);
  const elements = { before: await elementCount() };
  sampleCpu();
  const started = Date.now();
  // The reply streams for chars / tokenChars / rate seconds; a loaded machine may take longer.
  const replyEnd = (what) =>
    waitForEnd(
      () => driver.executeScript(`return document.querySelector(".msg.assistant.done") !== null`),
      what,
      Math.max(60000, (chars / tokenChars / rate) * 1000 * 3),
    );
  await box.sendKeys("Stream the long reply", Key.ENTER);
  await replyEnd("the end of the reply");
  const wall = Date.now() - started;
  const stopProbe = async () => {
    const s = await driver.executeScript(`const s = window.__chatBench; s.running = false; return s;`);
    s.stoppedAt = Date.now();
    sampleCpu();
    return s;
  };
  const m = await stopProbe();
  const again = [];
  elements.ended = await elementCount();
  if (pid) {
    memory.ended = anonMiB(pid);
    await sleep(settle * 1000);
    memory.settled = anonMiB(pid);
    const newChat = async () => {
      await driver.findElement(By.css("button[aria-label='+ New chat']")).click();
      await waitFor(() => driver.executeScript(`return document.querySelector(".msg") === null`), "the new chat");
      await sleep(settle * 1000);
      (elements.newChat ??= []).push(await elementCount());
      return anonMiB(pid);
    };
    memory.newChat = await newChat();
    memory.again = [];
    for (let n = 2; n <= replies; n++) {
      await driver.executeScript(`window.__chatBenchRestart()`);
      await driver.findElement(By.css("textarea[aria-label=Message]")).sendKeys("Stream the long reply", Key.ENTER);
      await replyEnd(`the end of reply ${n}`);
      again.push(await stopProbe());
      memory.again.push(await newChat());
    }
  }

  clearInterval(sampler);
  // The main thread's time at wall-clock time t, from the samples around it; each second's counts
  // get the main thread's time in them.
  const cpuAt = (t) => {
    const after = cpuSamples.findIndex(([at]) => at >= t);
    if (after <= 0) return after === 0 ? cpuSamples[0][1] : NaN;
    const [t0, c0] = cpuSamples[after - 1];
    const [t1, c1] = cpuSamples[after];
    return t1 === t0 ? c1 : c0 + ((c1 - c0) * (t - t0)) / (t1 - t0);
  };
  // The reply's length as drawn.
  const drawn = (m) => (m.buckets.length > 0 ? m.buckets[m.buckets.length - 1].chars : chars);
  // The main thread's time, in all and in each second: the probe's busy time, or without it the
  // kernel's count; and what of it was the rest, past our script and the style and layout. Then
  // each second that drew some of the reply: where it stood (the middle of what it drew, as a share
  // of the reply as drawn), the characters it drew and its counts.
  const withMain = (m) => {
    m.buckets.forEach((b, i) => {
      b.main = probe ? b.busy : (cpuAt(b.at) - cpuAt(i === 0 ? m.startedAt : m.buckets[i - 1].at)) / 1e6;
      b.rest = b.main - b.script - b.other - b.layout;
    });
    m.main = probe ? m.busy : (cpuAt(m.stoppedAt) - cpuAt(m.startedAt)) / 1e6;
    m.rest = m.main - m.script - m.channel - m.input - m.layout;
    const rendered = drawn(m);
    let before = 0;
    m.seconds = [];
    for (const b of m.buckets) {
      const added = b.chars - before;
      if (added > 0) m.seconds.push({ at: (before + b.chars) / 2 / rendered, added, counts: b });
      before = b.chars;
    }
  };
  withMain(m);
  again.forEach(withMain);
  const tokens = Math.ceil(chars / tokenChars);
  // The time per rendered character of the seconds that stood in [from, to) of the reply.
  const share = (m, from, to, what) => {
    let spent = 0;
    let grew = 0;
    for (const s of m.seconds) {
      if (s.at >= from && s.at < to) {
        spent += s.counts[what];
        grew += s.added;
      }
    }
    return grew > 0 ? spent / grew : NaN;
  };
  const shares = ["main", "script", "layout", "rest"];
  // The main thread's time and its shares per token over a reply's first and last tenth. The reply
  // renders to fewer characters than it streams (its Markdown marks are not drawn), so a rendered
  // character stands for tokens / rendered of a token, as over the whole reply.
  const tenths = (m) => {
    const perToken = drawn(m) / tokens;
    return Object.fromEntries(shares.map((what) => [what, [share(m, 0, 0.1, what) * perToken, share(m, 0.9, Infinity, what) * perToken]]));
  };
  // How much a straight line fitted to every second's time per character (each second weighed by the
  // characters it drew) grows from the reply's start to its end, in %: two tenths are at the mercy
  // of a few seconds, the line of all of them less so.
  const fitted = (m, what) => {
    let w = 0;
    let x = 0;
    let y = 0;
    let xx = 0;
    let xy = 0;
    for (const { at, added, counts } of m.seconds) {
      const v = counts[what] / added;
      w += added;
      x += added * at;
      y += added * v;
      xx += added * at * at;
      xy += added * at * v;
    }
    const mx = x / w;
    const my = y / w;
    const slope = (xy / w - mx * my) / (xx / w - mx * mx);
    return (slope / (my - slope * mx)) * 100;
  };
  const fmt = (v) => (Number.isFinite(v) ? v.toFixed(2) : "n/a");
  const oneplace = (v) => v.toFixed(1);
  const fittedAll = (m) => shares.map((what) => fmt(fitted(m, what))).join(", ");
  console.log(`reply: ${chars} characters in ${tokens} tokens at ${rate} tokens/s; wall ${(wall / 1000).toFixed(1)} s`);
  const what = probe ? "busy" : "on a CPU";
  console.log(`main thread ${what}${probe ? "" : " (the kernel's count, no probe running)"}: ${m.main.toFixed(0)} ms in all, ${fmt(m.main / tokens)} ms per token`);
  console.log(`of which script in frame callbacks (rendering): ${fmt(m.script / tokens)} ms per token over ${m.frames} frames`);
  console.log(
    `of which the page's channel handing on the events (the reducer and what it draws at once included): ${fmt(m.channel / tokens)} ms per token over ${m.deliveries} deliveries, ` +
      `the longest ${fmt(m.longestChannel)} ms @ ${m.longestChannelAt ?? 0} rendered characters`,
  );
  console.log(`of which the frames' style and layout (most asked for by keeping the reply's end in view): ${fmt(m.layout / tokens)} ms per token`);
  console.log(`the rest (painting, compositing and the web view's own tasks): ${fmt(m.rest / tokens)} ms per token`);
  const {
    main: [first, last],
    script: [firstScript, lastScript],
    layout: [firstLayout, lastLayout],
    rest: [firstRest, lastRest],
  } = tenths(m);
  console.log(`${what} per token, first tenth of the reply: ${fmt(first)} ms`);
  console.log(`${what} per token, last tenth of the reply:  ${fmt(last)} ms (${fmt((last / first - 1) * 100)} % over the first; aim: within 10 %)`);
  console.log(
    `of which script, first and last tenth: ${fmt(firstScript)} and ${fmt(lastScript)} ms per token; ` +
      `style and layout ${fmt(firstLayout)} and ${fmt(lastLayout)}; the rest ${fmt(firstRest)} and ${fmt(lastRest)}`,
  );
  console.log(`a line fitted to all its seconds, its end against its start: ${fittedAll(m)} % (the main thread, our script, style and layout, the rest)`);
  console.log(`script of input events (typing and sending the message): ${fmt(m.input)} ms in all, the longest event ${fmt(m.longestInput)} ms`);
  if (probe) console.log(`the probe on a still page: ${(idle / 3).toFixed(0)} ms busy per second`);
  // The web view checks its process's memory use every 30 s (its memory-pressure poll, left at its
  // default), timed from just before the page's time origin; that check takes 20-50 ms of the main
  // thread once the reply has grown. A gap that began within a quarter second of one is its.
  const atMemoryCheck = ([, , start]) => (start + 250) % memoryCheckMs < 500;
  const splitGaps = (m) => ({ checks: m.gaps.filter(atMemoryCheck), others: m.gaps.filter((g) => !atMemoryCheck(g)) });
  const { checks, others } = splitGaps(m);
  const listed = (gaps) =>
    [...gaps]
      .sort((a, b) => b[0] - a[0])
      .slice(0, 10)
      .map(([g, c, start, script, layout]) => `${g}@${c} (${(start / 1000).toFixed(1)} s; frames' and channel's script ${oneplace(script)}, layout ${oneplace(layout)})`)
      .join(" ") || "none";
  if (probe) {
    console.log(`longest gap of the page's probe: ${m.longest.toFixed(1)} ms (an upper bound of the longest task); ${m.gaps.length} gaps over 16 ms`);
    console.log(`  at the web view's memory check (every ${memoryCheckMs / 1000} s): ${checks.length}, ms @ rendered characters (page time): ${listed(checks)}`);
    console.log(`  the others (aim: none): ${others.length}, ${listed(others)}`);
  }
  console.log(`longest frame callback: ${m.longestScript.toFixed(1)} ms @ ${m.longestScriptAt ?? 0} rendered characters`);
  console.log(
    m.longtasks === null
      ? "longtask entries: not recorded by this web view"
      : `longtask entries: ${m.longtasks.length}, longest ${fmt(Math.max(0, ...m.longtasks))} ms`,
  );
  const mib = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} MiB` : "n/a");
  console.log(
    pid
      ? `web process anonymous memory: ${mib(memory.before)} before the reply, ${mib(memory.ended)} when it ended, ` +
          `${mib(memory.settled)} after ${settle} s, ${mib(memory.newChat)} after a New chat and ${settle} s ` +
          `(${fmt(memory.newChat - memory.before)} MiB over the start; aim: within 30)`
      : "web process anonymous memory: the web process was not found",
  );
  console.log(
    `page elements: ${elements.before} before the reply, ${elements.ended} at its end, ` +
      `${(elements.newChat ?? []).join(", ") || "n/a"} after each New chat (the sidebar lists each chat)`,
  );
  if (memory.again?.length > 0)
    console.log(`after each further reply and a New chat: ${memory.again.map((v, i) => `${mib(v)} (reply ${i + 2}, ${fmt(v - memory.before)} over the start)`).join(", ")}`);
  again.forEach((r, i) => {
    const {
      main: [f, l],
      script: [fs, ls],
      layout: [fl, ll],
      rest: [fr, lr],
    } = tenths(r);
    const g = splitGaps(r);
    console.log(
      `reply ${i + 2}: ${what} ${fmt(r.main / tokens)} ms per token, script ${fmt(r.script / tokens)}; first and last tenth ${fmt(f)} and ${fmt(l)} ms ` +
        `(${fmt((l / f - 1) * 100)} %), script ${fmt(fs)} and ${fmt(ls)}, style and layout ${fmt(fl)} and ${fmt(ll)}, the rest ${fmt(fr)} and ${fmt(lr)}; fitted ${fittedAll(r)} %` +
        (probe ? `; gaps over 16 ms: ${g.checks.length} at the memory check, ${g.others.length} others: ${listed(g.others)}` : ""),
    );
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}
