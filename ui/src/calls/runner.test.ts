import type { ClientAnswer } from "../transcript/transcript";
import type { JsonObject } from "../json";
import { CallRunner, makeCallContext, NOT_DELIVERED, type AskAnswer, type RunnerBridge } from "./runner";
import { deferred } from "../testing/deferred";

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

const ok = (value: unknown) => ({ ok: true, value });
const askAnswer = (extra: JsonObject = {}) => ({
  ok: false,
  error: { kind: "ask", message: "fs.write a.txt: waiting", rule: "edit: a.txt", subject: "a.txt", ...extra },
});

interface Invocation {
  workspaceId: string | null;
  kind: string;
  args: object;
  dest: string | null | undefined;
  consent: string | null | undefined;
}

function fakeBridge(run: (i: Invocation) => unknown | Promise<unknown> = () => ok({})) {
  const invoked: Invocation[] = [];
  const posted: object[] = [];
  const batches: object[][] = [];
  const bridge: RunnerBridge = {
    runClientCall: vi.fn(async (workspaceId, _session, kind, args, onOutput, dest, consent) => {
      const i = { workspaceId, kind, args, dest, consent };
      invoked.push(i);
      onOutput?.("stdout", `out of ${kind}`);
      return await run(i);
    }),
    switchWorkspace: vi.fn(async () => ({ answer: ok({ label: "shop", mode: "open" }), workspace: { id: "w2", label: "shop" } })),
    nestedInstructions: vi.fn(async () => []),
    chooseImportDest: vi.fn(async () => "/home/u/shop"),
    listFiles: vi.fn(async () => [{ file_id: "f1", name: "shop.zip" }]),
    clientResult: vi.fn(async (_s, record) => {
      posted.push(record);
    }),
    clientResults: vi.fn(async (_s, records) => {
      batches.push([...records]);
      return records.map((r: object) => ({ call_id: (r as JsonObject)["call_id"], accepted: true }));
    }),
  };
  return { bridge, invoked, posted, batches };
}

function callbacks() {
  const answers: ClientAnswer[] = [];
  const output: string[] = [];
  const imported: string[] = [];
  return {
    answers,
    output,
    imported,
    cb: { answer: (a: ClientAnswer) => answers.push(a), output: (t: string) => output.push(t), importedFolder: (p: string) => imported.push(p) },
  };
}

const call = (call_id: string, kind: string, args: JsonObject = {}, extra: JsonObject = {}) => ({
  type: "client_call",
  call_id,
  kind,
  args,
  ...extra,
});

describe("one call", () => {
  it("runs once when its event arrives twice, and again after the chat is forgotten", async () => {
    const f = fakeBridge();
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    const first = runner.handleClientCall("chat", ctx, call("k1", "fs.write", { path: "a" }), c.cb);
    const second = runner.handleClientCall("chat", ctx, call("k1", "fs.write", { path: "a" }), c.cb);
    expect(second).toBe(first);
    await first;
    expect(f.invoked).toHaveLength(1);
    expect(f.posted).toEqual([{ call_id: "k1", kind: "fs.write", ok: true, value: {}, summary: "0 lines" }]);
    expect(c.output).toEqual(["out of fs.write"]);

    // Another chat with the same call id is a different call.
    await runner.handleClientCall("other", ctx, call("k1", "fs.write", { path: "a" }), c.cb);
    runner.forget("chat");
    await runner.handleClientCall("chat", ctx, call("k1", "fs.write", { path: "a" }), c.cb);
    expect(f.invoked).toHaveLength(3);
  });

  it("posts once while the first post is still slow, even if the event is delivered again", async () => {
    const f = fakeBridge();
    const slow = deferred();
    vi.mocked(f.bridge.clientResult).mockImplementationOnce(() => slow.promise);
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    const work = runner.handleClientCall("chat", ctx, call("k1", "fs.read", { path: "a" }), c.cb);
    await flush();
    void runner.handleClientCall("chat", ctx, call("k1", "fs.read", { path: "a" }), c.cb);
    slow.resolve(null);
    await work;
    expect(f.bridge.clientResult).toHaveBeenCalledTimes(1);
    expect(c.answers).toHaveLength(1);
  });

  it("refuses file calls without a folder but opens pages", async () => {
    const f = fakeBridge();
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    await runner.handleClientCall("chat", makeCallContext(null), call("k1", "fs.read"), c.cb);
    await runner.handleClientCall("chat", makeCallContext(null), call("k2", "browser.fetch", { url: "https://e" }), c.cb);
    expect(c.answers[0]).toEqual({ ok: false, error: { kind: "refused", message: "no folder is open in Larkspur" } });
    expect(f.invoked.map((i) => [i.kind, i.workspaceId])).toEqual([["browser.fetch", ""]]);
  });

  it("turns a failing command into a failed answer, its text cut", async () => {
    const f = fakeBridge(() => {
      throw new Error("x".repeat(3000));
    });
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    await runner.handleClientCall("chat", makeCallContext("w1"), call("k1", "cmd.run"), c.cb);
    const err = c.answers[0]?.error as { kind: string; message: string };
    expect(err.kind).toBe("failed");
    expect(err.message).toHaveLength(2000);
    expect((f.posted[0] as JsonObject)["ok"]).toBe(false);
  });
});

describe("queue and rounds", () => {
  it("runs a round side by side, posts it in one request, and holds the next call until it is answered", async () => {
    const reads = [deferred(), deferred(), deferred()];
    const batchReply = deferred<unknown>();
    let n = 0;
    const f = fakeBridge((i) => (i.kind === "fs.read" ? reads[n++]?.promise : ok({ exit_code: 0 })));
    vi.mocked(f.bridge.clientResults).mockImplementation(async (_s, records) => {
      f.batches.push([...records]);
      return await batchReply.promise;
    });
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    const round = { round: 7, round_calls: 3 };
    for (const id of ["r1", "r2", "r3"]) void runner.handleClientCall("chat", ctx, call(id, "fs.read", { path: id }, round), c.cb);
    const next = runner.handleClientCall("chat", ctx, call("x", "cmd.run", { command: "ls" }), c.cb);
    await flush();
    expect(f.invoked.map((i) => i.kind)).toEqual(["fs.read", "fs.read", "fs.read"]);

    reads.forEach((d, i) => d.resolve(ok({ lines: i + 1, total_lines: 9 })));
    await flush();
    // Shown at once, posted together, in slot order.
    expect(c.answers).toHaveLength(3);
    expect(f.batches).toHaveLength(1);
    expect(f.batches[0]?.map((r) => (r as JsonObject)["call_id"])).toEqual(["r1", "r2", "r3"]);
    expect((f.batches[0]?.[1] as JsonObject)["summary"]).toBe("lines 1–2 of 9");
    expect(f.posted).toHaveLength(0);
    expect(f.invoked).toHaveLength(3);

    batchReply.resolve([
      { call_id: "r1", accepted: true },
      { call_id: "r2", accepted: false, detail: "unknown call" },
      { call_id: "r3", accepted: false, status: 409 },
    ]);
    await next;
    expect(f.invoked.map((i) => i.kind)).toEqual(["fs.read", "fs.read", "fs.read", "cmd.run"]);
    expect(c.answers.slice(3, 5)).toEqual([
      { ok: false, error: { kind: "failed", message: NOT_DELIVERED + "unknown call" } },
      { ok: false, error: { kind: "failed", message: NOT_DELIVERED + "409" } },
    ]);
  });

  it("runs a read without a round and a following write one after the other, each posted alone", async () => {
    const read = deferred();
    const f = fakeBridge((i) => (i.kind === "fs.read" ? read.promise : ok({ lines: 1 })));
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    void runner.handleClientCall("chat", ctx, call("a", "fs.read"), c.cb);
    const write = runner.handleClientCall("chat", ctx, call("b", "fs.write"), c.cb);
    await flush();
    expect(f.invoked.map((i) => i.kind)).toEqual(["fs.read"]);
    read.resolve(ok({ lines: 0 }));
    await write;
    expect(f.invoked.map((i) => i.kind)).toEqual(["fs.read", "fs.write"]);
    expect(f.posted.map((r) => (r as JsonObject)["call_id"])).toEqual(["a", "b"]);
    expect(f.batches).toHaveLength(0);
  });

  it("keeps going when a view's answer handler throws", async () => {
    const f = fakeBridge();
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const broken = { answer: () => { throw new Error("view gone"); }, output: () => undefined, importedFolder: () => undefined };
    void runner.handleClientCall("chat", ctx, call("a", "fs.write"), broken);
    await runner.handleClientCall("chat", ctx, call("b", "fs.write"), callbacks().cb);
    expect(f.posted.map((r) => (r as JsonObject)["call_id"])).toEqual(["a", "b"]);
  });

  it("posts a short round when a call of another round arrives", async () => {
    const f = fakeBridge(() => ok({ entries: [] }));
    const runner = new CallRunner(f.bridge);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    void runner.handleClientCall("chat", ctx, call("a", "fs.list", {}, { round: 1, round_calls: 3 }), c.cb);
    void runner.handleClientCall("chat", ctx, call("b", "fs.list", {}, { round: 2, round_calls: 1 }), c.cb);
    await flush();
    expect(f.batches.map((b) => b.map((r) => (r as JsonObject)["call_id"]))).toEqual([["a"], ["b"]]);
  });

  it("posts a short round at the turn's end and after a quiet period", async () => {
    vi.useFakeTimers();
    try {
      const f = fakeBridge(() => ok({ entries: [] }));
      const runner = new CallRunner(f.bridge, { roundQuietMs: 500 });
      const ctx = makeCallContext("w1");
      const c = callbacks();
      void runner.handleClientCall("chat", ctx, call("a", "fs.list", {}, { round: 1, round_calls: 5 }), c.cb);
      await vi.advanceTimersByTimeAsync(400);
      void runner.handleClientCall("chat", ctx, call("b", "fs.list", {}, { round: 1, round_calls: 5 }), c.cb);
      await vi.advanceTimersByTimeAsync(400);
      // The quiet period starts again with each call of the round.
      expect(f.batches).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(200);
      expect(f.batches.map((b) => b.length)).toEqual([2]);

      void runner.handleClientCall("chat", ctx, call("c", "fs.list", {}, { round: 2, round_calls: 5 }), c.cb);
      await vi.advanceTimersByTimeAsync(0);
      runner.turnEnded("chat");
      await vi.advanceTimersByTimeAsync(0);
      expect(f.batches.map((b) => b.length)).toEqual([2, 1]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("posting", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("tries again while the Hub is unreachable, at 0, 1, 3, 7, 15, 25, 35, 45 and 55 s, then gives up", async () => {
    vi.useFakeTimers();
    const f = fakeBridge();
    const tries: number[] = [];
    const start = Date.now();
    vi.mocked(f.bridge.clientResult).mockImplementation(async () => {
      tries.push((Date.now() - start) / 1000);
      throw { message: "unreachable: connection refused" };
    });
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    const work = runner.handleClientCall("chat", makeCallContext("w1"), call("k", "fs.write"), c.cb);
    await vi.advanceTimersByTimeAsync(70_000);
    await work;
    expect(tries).toEqual([0, 1, 3, 7, 15, 25, 35, 45, 55]);
    expect(c.answers).toHaveLength(2);
    expect(c.answers[1]).toEqual({
      ok: false,
      error: { kind: "failed", message: NOT_DELIVERED + "unreachable: connection refused" },
    });
  });

  it.each([
    ["a failure that is not unreachability is final", ["http 500: boom"], 1, NOT_DELIVERED + "http 500: boom"],
    ["a later success posts the answer once", ["unreachable: x", "unreachable: x", null], 3, null],
    ["already answered on a repeated try means the Hub has it", ["unreachable: x", "rejected: already answered"], 2, null],
    ["already answered on the first try is a failure", ["already answered"], 1, NOT_DELIVERED + "already answered"],
  ])("%s", async (_name, outcomes, tries, failure) => {
    vi.useFakeTimers();
    const f = fakeBridge();
    const queue = [...outcomes];
    vi.mocked(f.bridge.clientResult).mockImplementation(async () => {
      const next = queue.shift();
      if (next) throw { message: next };
    });
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    const work = runner.handleClientCall("chat", makeCallContext("w1"), call("k", "fs.write"), c.cb);
    await vi.advanceTimersByTimeAsync(10_000);
    await work;
    expect(f.bridge.clientResult).toHaveBeenCalledTimes(tries);
    expect(c.answers.slice(1).map((a) => (a.error as { message: string }).message)).toEqual(failure ? [failure] : []);
  });

  it("gives every call of a batch the failure when the batch can't be posted", async () => {
    const f = fakeBridge(() => ok({}));
    vi.mocked(f.bridge.clientResults).mockRejectedValue({ message: "http 500: down" });
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    const ctx = makeCallContext("w1");
    void runner.handleClientCall("chat", ctx, call("a", "git.status", {}, { round: 3, round_calls: 2 }), c.cb);
    await runner.handleClientCall("chat", ctx, call("b", "git.diff", {}, { round: 3, round_calls: 2 }), c.cb);
    await flush();
    expect(c.answers.filter((a) => !a.ok)).toHaveLength(2);
  });
});

describe("permission loop", () => {
  async function askFlow(answers: AskAnswer[], replies: unknown[], kind = "fs.write") {
    const queue = [...replies];
    const f = fakeBridge(() => queue.shift() ?? ok({ lines: 1 }));
    const asked: JsonObject[] = [];
    const ctx = makeCallContext("w1", undefined, async (_call, ask) => {
      asked.push(ask);
      return answers.shift() ?? "no";
    });
    const c = callbacks();
    await new CallRunner(f.bridge).handleClientCall("chat", ctx, call("k", kind, { path: "a.txt" }), c.cb);
    return { consents: f.invoked.map((i) => i.consent ?? null), asked, answer: c.answers[0], posted: f.posted[0] };
  }

  it.each([
    ["once", ["once"], [null, "once"]],
    ["always sends the ask's rule", ["always"], [null, "edit: a.txt"]],
  ] as const)("%s", async (_n, answers, consents) => {
    const r = await askFlow([...answers], [askAnswer()]);
    expect(r.consents).toEqual(consents);
    expect(r.answer).toEqual({ ok: true, value: { lines: 1 } });
    expect(r.asked[0]).toMatchObject({ rule: "edit: a.txt", subject: "a.txt", sandboxed: false });
  });

  it("answers no with the refusal, and a secrets ask with its own declined text", async () => {
    const plain = await askFlow(["no"], [askAnswer()]);
    expect(plain.consents).toEqual([null]);
    expect(plain.posted).toEqual({
      call_id: "k",
      kind: "fs.write",
      ok: false,
      error: { kind: "refused", message: "the user didn't allow it" },
    });
    const secrets = await askFlow(["no"], [askAnswer({ reason: "secrets", declined: "the user kept .env private", secrets: [".env"] })]);
    expect(secrets.answer?.error).toEqual({ kind: "refused", message: "the user kept .env private" });
  });

  it("refuses when the native side asks again after the consent", async () => {
    const r = await askFlow(["once"], [askAnswer(), askAnswer({ rule: "" })]);
    expect(r.consents).toEqual([null, "once"]);
    expect(r.answer?.error).toEqual({ kind: "refused", message: "the user didn't allow it" });
  });

  it("allows an organisation skill's version first, then may ask about the command", async () => {
    const version = askAnswer({ for: "skill.version", handle: "pdf", version: "2" });
    const r = await askFlow(["once", "once"], [version, askAnswer({ rule: "command: fill" })], "skill.run");
    expect(r.consents).toEqual([null, "version", "once"]);
    expect(r.asked.map((a) => a["for"] ?? null)).toEqual(["skill.version", null]);
    expect(r.answer?.ok).toBe(true);

    const twice = await askFlow(["once"], [version, version], "skill.run");
    expect(twice.consents).toEqual([null, "version"]);
    expect(twice.answer?.ok).toBe(false);
  });

  it("counts a failing ask handler as no", async () => {
    const f = fakeBridge(() => askAnswer());
    const ctx = makeCallContext("w1", undefined, async () => {
      throw new Error("card gone");
    });
    const c = callbacks();
    await new CallRunner(f.bridge).handleClientCall("chat", ctx, call("k", "fs.write"), c.cb);
    expect(c.answers[0]?.error).toEqual({ kind: "refused", message: "the user didn't allow it" });
  });
});

describe("folder calls", () => {
  it("follows a folder switch for the rest of the turn, with a fresh set of sent instructions", async () => {
    const f = fakeBridge();
    const switched: JsonObject[] = [];
    const ctx = makeCallContext("w1", (w) => void switched.push(w));
    ctx.sentInstructions.add("/old/AGENTS.md");
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    await runner.handleClientCall("chat", ctx, call("s", "workspace.switch", { mode: "open", name: "shop" }), c.cb);
    await runner.handleClientCall("chat", ctx, call("r", "fs.read"), c.cb);
    expect(ctx.workspaceId).toBe("w2");
    expect(ctx.sentInstructions.size).toBe(0);
    expect(switched).toEqual([{ id: "w2", label: "shop" }]);
    expect(f.invoked[0]?.workspaceId).toBe("w2");
    expect(f.posted[0]).toMatchObject({ call_id: "s", ok: true, summary: "opened shop" });
  });

  it("imports a zip into the folder the user chooses, named after the chat's file", async () => {
    const f = fakeBridge(() => ok({ files: 2, folder: "/home/u/shop" }));
    const runner = new CallRunner(f.bridge);
    const c = callbacks();
    await runner.handleClientCall("chat", makeCallContext("w1"), call("i", "workspace.import", { file_id: "f1" }), c.cb);
    expect(f.bridge.chooseImportDest).toHaveBeenCalledWith("shop.zip");
    expect(f.invoked[0]?.dest).toBe("/home/u/shop");
    expect(c.imported).toEqual(["/home/u/shop"]);

    vi.mocked(f.bridge.chooseImportDest).mockResolvedValueOnce(null);
    await runner.handleClientCall("chat", makeCallContext("w1"), call("j", "workspace.import", {}), c.cb);
    expect(c.answers[1]?.error).toEqual({
      kind: "refused",
      message: "the user didn't choose a folder to extract the zip into",
    });
    expect(c.imported).toHaveLength(1);
  });
});

describe("nested instructions", () => {
  const file = (path: string, text: string) => ({ path, text, cut: false });

  it("adds the last three unsent files and remembers them for the turn", async () => {
    const f = fakeBridge(() => ok({ lines: 1, total_lines: 1 }));
    vi.mocked(f.bridge.nestedInstructions).mockResolvedValue([
      file("a/AGENTS.md", "a"),
      file("b/AGENTS.md", "b"),
      file("c/AGENTS.md", "c"),
      file("d/AGENTS.md", "d"),
    ]);
    const ctx = makeCallContext("w1");
    ctx.sentInstructions.add("d/AGENTS.md");
    const c = callbacks();
    await new CallRunner(f.bridge).handleClientCall("chat", ctx, call("r", "fs.read", { path: "a/x" }), c.cb);
    const value = c.answers[0]?.value as JsonObject;
    expect(value["instructions"]).toEqual([file("a/AGENTS.md", "a"), file("b/AGENTS.md", "b"), file("c/AGENTS.md", "c")]);
    expect([...ctx.sentInstructions].sort()).toEqual(["a/AGENTS.md", "b/AGENTS.md", "c/AGENTS.md", "d/AGENTS.md"]);
    expect(f.bridge.nestedInstructions).toHaveBeenCalledWith("w1", "fs.read", { path: "a/x" });
  });

  it("cuts a file to its share and sends nothing when there is no room", async () => {
    const f = fakeBridge();
    vi.mocked(f.bridge.runClientCall).mockResolvedValueOnce(ok({ text: "" })).mockResolvedValueOnce(ok({ text: "x".repeat(14_880) }));
    vi.mocked(f.bridge.nestedInstructions).mockResolvedValue([file("AGENTS.md", "y".repeat(20_000))]);
    const ctx = makeCallContext("w1");
    const c = callbacks();
    const runner = new CallRunner(f.bridge);
    await runner.handleClientCall("chat", ctx, call("a", "fs.read"), c.cb);
    const [sent] = (c.answers[0]?.value as { instructions: { text: string; cut: boolean }[] }).instructions;
    expect(sent?.cut).toBe(true);
    const room = 15_000 - JSON.stringify({ text: "" }).length - 200;
    expect(JSON.stringify(sent?.text).length).toBeLessThanOrEqual(room);
    expect(JSON.stringify(sent?.text).length).toBeGreaterThan(room - 2_100);

    ctx.sentInstructions.clear();
    await runner.handleClientCall("chat", ctx, call("b", "fs.read"), c.cb);
    expect(c.answers[1]?.value).toEqual({ text: "x".repeat(14_880) });
    expect(ctx.sentInstructions.size).toBe(0);
  });

  it("leaves results of other kinds and list values alone", async () => {
    const f = fakeBridge((i) => ok(i.kind === "fs.list" ? [1] : { exit_code: 0 }));
    vi.mocked(f.bridge.nestedInstructions).mockResolvedValue([file("AGENTS.md", "t")]);
    const c = callbacks();
    const runner = new CallRunner(f.bridge);
    await runner.handleClientCall("chat", makeCallContext("w1"), call("a", "git.commit"), c.cb);
    await runner.handleClientCall("chat", makeCallContext("w1"), call("b", "fs.list"), c.cb);
    expect(c.answers.map((a) => a.value)).toEqual([{ exit_code: 0 }, [1]]);
  });
});
