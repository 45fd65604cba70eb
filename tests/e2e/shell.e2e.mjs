// Window tests of the shell: the real program under Xvfb, driven through WebKitWebDriver.
//   node shell.e2e.mjs --larkspur BIN --larkspur-e2e BIN --driver WebKitWebDriver --out DIR
// Every run gets fresh HOME, LARKSPUR_HOME and XDG folders; a failing check leaves a screenshot
// in DIR.

import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, checkRunner, equal, newProfile, options, outputFolder, poller, sleep, startSession as openWindow, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 10000, every: 50 });

// A fresh profile: HOME, LARKSPUR_HOME and the XDG folders, and its launch log.
async function startProfile(overrides = {}) {
  const { root, env } = newProfile("larkspur-e2e-");
  Object.assign(env, typeof overrides === "function" ? overrides(root) : overrides);
  const launchLog = join(env.XDG_STATE_HOME, "Larkspur", "Logs", "launch.log");
  return { env, readLog: () => (existsSync(launchLog) ? readFileSync(launchLog, "utf8") : "") };
}

// A fresh profile and a driver bound to it; the program inherits the driver's environment.
async function startSession(binary, overrides = {}) {
  const { env, readLog } = await startProfile(overrides);
  const session = await openWindow({ driver: opt("driver"), binary, env });
  return { ...session, readLog };
}

const checks = checkRunner({ out });
const check = checks.check;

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

    await check(s, "the window opens at 1100 x 760 and can't be made smaller than 640 x 480", async () => {
      const rect = await driver.manage().window().getRect();
      equal([rect.width, rect.height], [1100, 760], "size");
      await driver.manage().window().setRect({ width: 300, height: 200 });
      const small = await driver.manage().window().getRect();
      equal([small.width, small.height], [640, 480], "smallest size");
      await driver.manage().window().setRect({ width: 1100, height: 760 });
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

    await check(s, "the page runs under the content security policy", async () => {
      const seen = await driver.executeAsyncScript(`
        const done = arguments[0];
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.body.appendChild(script);
        const styled = document.createElement("div");
        styled.setAttribute("style", "color: rgb(1, 2, 3)");
        document.body.appendChild(styled);
        fetch("http://127.0.0.1:9/").then(() => "fetched", () => "refused").then((net) =>
          done({ inline: Boolean(window.__inlineRan), net, color: getComputedStyle(styled).color }));`);
      equal([seen.inline, seen.net, seen.color], [false, "refused", "rgb(1, 2, 3)"], "inline script, fetch, style attribute");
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

    // One turn event the page's engine refused as a script's literal (a NUL byte after the value,
    // "__proto__" twice, nesting 100,000 deep) used to cost the whole delivery script: every event
    // of the batch and the other channels' messages in it.
    await check(s, "an odd turn event costs no other message of its delivery", async () => {
      const nest = (n) => "[".repeat(n) + "]".repeat(n);
      const events = [
        '{"type":"turn_start","turn_id":"t-1","route":"chat"}',
        '{"type":"token","text":"Hel"}',
        '{"type":"token","__proto__":1,"__proto__":{"x":2},"text":"twice"}',
        '{"type":"token","text":"nul"}\u0000junk',
        `{"type":"tool_start","inputs":${nest(100000)}}`,
        `{"type":"tool_start","inputs":${nest(200)}}`,
        '{"type":"token","\\u005f_proto__":{"polluted":true},"text":"once"}',
        '{"type":"token","text":"lo"}',
        '{"type":"message_done","content":"Hello"}',
      ];
      const stream = events.map((data, i) => `id: ${i + 1}\ndata: ${data}\n\n`).join("");
      const seen = await driver.executeAsyncScript(`
        const [stream, done] = arguments;
        const hooks = window.__larkspurShell;
        const deliver = hooks.channel.bind(hooks);
        const batches = [];
        hooks.channel = (batch) => {
          const ours = batch.filter(([id]) => id === 880101 || id === 880102);
          if (ours.length > 0) batches.push(ours);
          deliver(batch);
        };
        const depth = (v) => { let d = 0; while (Array.isArray(v)) { d++; v = v[0]; } return d; };
        const id = 3100000;
        addEventListener("message", function on(e) {
          if (e.source !== window || !e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
          removeEventListener("message", on);
          hooks.channel = deliver;
          // Read as the page's own channel hook reads each entry.
          const messages = batches.flat().map((entry) => {
            const m = entry.length === 3 ? JSON.parse(entry[1]) : entry[1];
            if (typeof m !== "object") return [entry[0], m];
            return [entry[0], entry.length === 3 ? "parsed" : "literal", m.type, m.text ?? depth(m.inputs),
                    Object.keys(m), JSON.stringify(Object.getOwnPropertyDescriptor(m, "__proto__")?.value),
                    Object.getPrototypeOf(m) === Object.prototype];
          });
          done({ answer: e.data, scripts: batches.length, messages, polluted: ({}).polluted === true });
        });
        postMessage({ larkspur: "call", id, cmd: "e2e_turn_piece",
                      args: { stream, onEvent: { __larkspurChannel: 880101 }, onOther: { __larkspurChannel: 880102 } } },
                    location.origin);`, stream);
      equal([seen.answer.ok, seen.answer.value], [true, { cursor: 9, ended: true }], "answer");
      equal(seen.scripts, 1, "scripts that carried the messages");
      const keys = ["type", "text"];
      equal(seen.messages, [
        [880102, "before the turn's events"],
        [880101, "literal", "turn_start", 0, ["type", "turn_id", "route"], undefined, true],
        [880101, "literal", "token", "Hel", keys, undefined, true],
        [880101, "parsed", "token", "twice", ["type", "__proto__", "text"], '{"x":2}', true],
        [880101, "parsed", "tool_start", 200, ["type", "inputs"], undefined, true],
        [880101, "parsed", "token", "once", ["type", "__proto__", "text"], '{"polluted":true}', true],
        [880101, "literal", "token", "lo", keys, undefined, true],
        [880101, "literal", "message_done", 0, ["type", "content"], undefined, true],
        [880102, "after the turn's events"],
      ], "messages");
      equal(seen.polluted, false, "a prototype changed");
    });

    await check(s, "an event reaches the window after the channel messages sent before it", async () => {
      const seen = await driver.executeAsyncScript(`
        const done = arguments[0];
        const seen = [];
        const hooks = window.__larkspurShell;
        const channel = hooks.channel.bind(hooks);
        const event = hooks.event.bind(hooks);
        hooks.channel = (batch) => { for (const [, m] of batch) seen.push(m); channel(batch); };
        hooks.event = (name, payload) => {
          seen.push([name, payload]);
          event(name, payload);
          hooks.channel = channel;
          hooks.event = event;
          done(seen);
        };
        postMessage({ larkspur: "call", id: 3000000, cmd: "e2e_emit",
                      args: { event: "connect-link", payload: { app: "x" }, onEvent: { __larkspurChannel: 9 } } },
                    location.origin);`);
      equal(seen, ["before the event", ["connect-link", { app: "x" }]], "delivery");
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
  await check({ driver: { takeScreenshot: async () => { throw new Error("window closed"); } } },
    "closing the window runs the exit hook", async () => {
      await waitFor(() => s.readLog().includes("e2e exit hook\n"), "the exit hook's line", 5000);
    });
}

// A log folder that can't be made: the program starts all the same.
{
  const s = await startSession(opt("larkspur"), (root) => {
    writeFileSync(join(root, "not-a-folder"), "");
    return { XDG_STATE_HOME: join(root, "not-a-folder") };
  });
  try {
    await check(s, "a start without a usable log folder still opens the window", async () => {
      equal(await s.driver.getTitle(), "Larkspur", "title");
      const answer = await call(s.driver, "launch_mark", { step: "no log" });
      equal([answer.ok, answer.value], [true, null], "launch_mark");
    });
  } finally {
    await s.stop();
  }
}

// Deep links and single instance: these start the program as the desktop would, without a driver.
{
  const binary = opt("larkspur-e2e");
  const launch = (args, env) => {
    const child = spawn(binary, args, { env, stdio: "ignore" });
    child.exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    return child;
  };
  const first = await startProfile();
  const primary = launch([], first.env);
  const noDriver = { driver: { takeScreenshot: async () => { throw new Error("no driver"); } } };
  const children = [primary];
  try {
    await check(noDriver, "a link launch hands its link to the running copy and exits", async () => {
      await waitFor(() => first.readLog().includes("page: script started"), "the first copy");
      const linker = launch(["larkspur:connect?app=x"], first.env);
      children.push(linker);
      equal(await Promise.race([linker.exited, sleep(10000).then(() => "still running")]), 0, "link launch exit");
      await waitFor(() => first.readLog().includes("e2e link: larkspur:connect?app=x\n"), "the link in the running copy");
      // The running copy's launch log was not replaced by the short-lived launch.
      if (!first.readLog().includes("page: script started")) throw new Error("launch.log was replaced");
    });

    await check(noDriver, "plain launches run side by side", async () => {
      const second = await startProfile();
      const other = launch([], second.env);
      children.push(other);
      await waitFor(() => second.readLog().includes("page: script started"), "the second copy");
      equal(await Promise.race([other.exited, sleep(500).then(() => "running")]), "running", "second copy");
    });

    await check(noDriver, "a request to end runs the exit hook", async () => {
      for (const c of children) c.kill("SIGTERM");
      await Promise.all(children.map((c) => c.exited));
      if (!first.readLog().includes("e2e exit hook\n")) throw new Error("no exit hook line");
    });

    await check(noDriver, "with no copy running a link launch handles the link itself", async () => {
      const alone = await startProfile();
      const linker = launch(["larkspur:connect?app=y"], alone.env);
      children.push(linker);
      await waitFor(() => alone.readLog().includes("e2e link: larkspur:connect?app=y\n"), "the link handled at start");
    });
  } finally {
    for (const c of children) c.kill();
  }
}

checks.finish("all window checks passed");
