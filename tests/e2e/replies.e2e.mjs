// Window tests of what reaches the page from the native side: answers given by a worker long
// after their call (followed turns that give up), and the order of the members of answers and
// of turn events.
//   node replies.e2e.mjs --larkspur-e2e BIN --devhub BIN --driver WebKitWebDriver --out DIR

import { call, checkRunner, equal, newProfile, options, outputFolder, removeProfile, sleep, startHub, startSession } from "../support/window_harness.mjs";

const opt = options();
const out = outputFolder(opt("out"));
const { root, env } = newProfile("larkspur-replies-e2e-");
// A broken turn stream is given up after 1.5 s instead of 120 s.
env.LARKSPUR_E2E_GIVE_UP_MS = "1500";

const gaveUp =
  "stream: the connection to the Hub dropped and the reply couldn't be reached again. Open the chat again to see how it ended.";

// Sends `count` turns from the page at once; resolves to each turn's answer and its events as the
// page got them (their JSON text).
const TURNS = `
  const count = arguments[0], done = arguments[arguments.length - 1];
  const hooks = window.__larkspurShell;
  const deliver = hooks.channel.bind(hooks);
  const events = [];
  hooks.channel = (batch) => {
    for (const [id, m] of batch) if (id >= 880000 && id < 880000 + count) (events[id - 880000] ??= []).push(JSON.stringify(m));
    deliver(batch);
  };
  const answers = [];
  let left = count;
  for (let i = 0; i < count; ++i) {
    const id = 3000000 + i;
    const on = (e) => {
      if (e.source !== window || !e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
      removeEventListener("message", on);
      answers[i] = e.data;
      if (--left === 0) { hooks.channel = deliver; done({ answers, events }); }
    };
    addEventListener("message", on);
    postMessage({ larkspur: "call", id, cmd: "send_turn",
                  args: { sessionId: "s-" + i, body: { text: "hi" }, onEvent: { __larkspurChannel: 880000 + i } } }, location.origin);
  }`;

// Calls `cmd` `count` times at once; resolves to the JSON text of each answer's value or error.
const REPEAT = `
  const [cmd, args, count] = arguments, done = arguments[arguments.length - 1];
  const texts = [];
  let left = count;
  for (let i = 0; i < count; ++i) {
    const id = 4000000 + i;
    const on = (e) => {
      if (e.source !== window || !e.data || e.data.larkspur !== "answer" || e.data.id !== id) return;
      removeEventListener("message", on);
      texts[i] = JSON.stringify(e.data.ok ? e.data.value : e.data.error);
      if (--left === 0) done(texts);
    };
    addEventListener("message", on);
    postMessage({ larkspur: "call", id, cmd, args }, location.origin);
  }`;

const hub = await startHub(opt("devhub"));
let session;
const checks = checkRunner({ out, prefix: "replies-" });
const check = (name, body) => checks.check(session, name, body);
try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur-e2e"), env });
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 60000 });

  await check("the Hub's address and token are saved", async () => {
    const saved = await call(driver, "save_settings", { hubUrl: hub.url, token: "devhub-test-token" });
    equal([saved.ok, saved.value], [true, null], "save_settings");
  });

  // Each answer is given by the worker that followed its turn; the reply and its JavaScript
  // context used to be let go on that worker, and the program died some seconds later.
  await check("turns that give up answer their error, and the program lives on", async () => {
    await hub.faults({ drop_after: 1, drop_times: 0, resume_status: 504, resume_times: 0 });
    for (let round = 0; round < 3; ++round) {
      const { answers, events } = await driver.executeAsyncScript(TURNS, 8);
      equal(answers.map((a) => [a.ok, a.error]), Array(8).fill([false, gaveUp]), "the answers");
      // The program's own events keep their members in the order they are told in.
      equal(events[0][1], JSON.stringify({ type: "reconnecting", session_id: "s-0", attempt: 1 }), "a reconnecting event");
    }
    await hub.faults({ drop_after: -1, resume_status: 0 });
    // Many quick answers from workers widen the window in which a worker lets go last.
    for (let round = 0; round < 5; ++round) {
      const quick = await driver.executeAsyncScript(REPEAT, "e2e_channel_burst", { count: 0, onEvent: { __larkspurChannel: 1 } }, 400);
      equal([...new Set(quick)], ["0"], "quick answers");
    }
    // Quiet for a while: the crash came from the main loop, seconds after the answers.
    for (let i = 0; i < 15; ++i) {
      await sleep(1000);
      const alive = await call(driver, "launch_mark", { step: `still here ${i}` });
      equal([alive.ok, alive.value], [true, null], "launch_mark");
    }
  });

  // The engine's own conversion of a reply value gave objects their members in a new order
  // from call to call.
  await check("repeated answers keep their members in byte order", async () => {
    const settings = await driver.executeAsyncScript(REPEAT, "load_settings", {}, 40);
    equal([...new Set(settings)], [JSON.stringify({ has_token: true, hub_url: hub.url })], "load_settings");
    const failed = await driver.executeAsyncScript(REPEAT, "hub_request", { method: "GET", path: "/no-such-route" }, 40);
    const distinct = [...new Set(failed)];
    equal(distinct.length, 1, "one text for one error");
    equal(Object.keys(JSON.parse(distinct[0])), ["detail", "message", "status"], "the error's members");
  });
} finally {
  if (session) await session.stop();
  hub.stop();
  removeProfile(root);
}
checks.finish("all replies window checks passed");
