import {
  CONNECTION_CLOSED,
  createTranscriptReducer,
  EMPTY_TRANSCRIPT,
  lastUserText,
  withFinalText,
  type ChatMessage,
  type MessagePart,
  type TranscriptAction,
  type TranscriptState,
} from "./transcript";

let clock = 1_000;
const reduce = createTranscriptReducer({
  now: () => clock,
  callLabel: (kind, args) => `${kind} ${String(args["path"] ?? "")}`.trim(),
  callSummary: (kind, value) => `${kind} ok ${JSON.stringify(value)}`,
});

function run(actions: TranscriptAction[], from: TranscriptState = EMPTY_TRANSCRIPT): TranscriptState {
  return actions.reduce(reduce, from);
}

const ev = (event: Record<string, unknown> & { type: string }): TranscriptAction => ({ type: "event", event });
const sent = (id = "1", text = "hi"): TranscriptAction => ({ type: "send", id, text });
const last = (s: TranscriptState): ChatMessage => s.messages[s.messages.length - 1] as ChatMessage;

describe("streamed reply", () => {
  it("joins tokens into one text part and splits parts around a tool row", () => {
    const s = run([sent(), ev({ type: "token", text: "Hel" }), ev({ type: "token", text: "lo" })]);
    expect(last(s).content).toBe("Hello");
    expect(last(s).parts).toEqual([{ kind: "text", text: "Hello" }]);

    const t = run(
      [ev({ type: "tool_start", call_id: "c1", tool: "web-research", inputs: {} }), ev({ type: "token", text: "!" })],
      s,
    );
    expect(last(t).parts).toEqual([
      { kind: "text", text: "Hello" },
      { kind: "tool", index: 0 },
      { kind: "text", text: "!" },
    ]);
    expect(last(t).tools?.[0]).toMatchObject({ kind: "run", state: "running", startedAt: 1_000, parentId: null });
  });

  it("never changes its input and keeps unchanged messages by identity", () => {
    const s = run([sent("1"), ev({ type: "message_done", content: "a", file_refs: [] }), sent("2")]);
    const frozen = JSON.stringify(s);
    const first = s.messages[0];
    const t = reduce(s, ev({ type: "token", text: "x" }));
    expect(JSON.stringify(s)).toBe(frozen);
    expect(t.messages[0]).toBe(first);
    expect(reduce(t, ev({ type: "no_such_type" }))).toBe(t);
  });

  it.each<[string, MessagePart[] | undefined, string, MessagePart[] | undefined]>([
    ["no tool part drops parts", [{ kind: "text", text: "a" }], "a b", undefined],
    [
      "final equal to streamed keeps parts",
      [{ kind: "tool", index: 0 }, { kind: "text", text: "done " }],
      "done",
      [{ kind: "tool", index: 0 }, { kind: "text", text: "done " }],
    ],
    [
      "final extending the last part replaces it",
      [{ kind: "tool", index: 0 }, { kind: "text", text: "The answ" }],
      "The answer is 4",
      [{ kind: "tool", index: 0 }, { kind: "text", text: "The answer is 4" }],
    ],
    [
      "unrelated final is appended",
      [{ kind: "text", text: "Looking" }, { kind: "tool", index: 0 }, { kind: "text", text: "x" }],
      "Summary",
      [
        { kind: "text", text: "Looking" },
        { kind: "tool", index: 0 },
        { kind: "text", text: "x" },
        { kind: "text", text: "Summary" },
      ],
    ],
    ["blank final keeps parts", [{ kind: "tool", index: 0 }], "  ", [{ kind: "tool", index: 0 }]],
  ])("final text rule: %s", (_name, parts, final, want) => {
    expect(withFinalText(parts, final)).toEqual(want);
  });

  it("message_done replaces content, takes file refs, ends busy and stops running rows when stopped", () => {
    const s = run([
      sent(),
      ev({ type: "tool_start", call_id: "c1", tool: "page", inputs: {} }),
      ev({ type: "file_saved", file_id: "f0", name: "a.txt", mime: "text/plain" }),
      ev({ type: "token", text: "part" }),
      ev({
        type: "message_done",
        message_id: "m9",
        content: "partial",
        metrics: { total_ms: 5 },
        file_refs: [{ file_id: "f1", name: "r.pdf", mime: "application/pdf" }],
        stopped: true,
      }),
    ]);
    const m = last(s);
    expect(s.busy).toBe(false);
    expect(m).toMatchObject({ status: "done", serverId: "m9", content: "partial", stopped: true });
    expect(m.outputs?.map((o) => o.file_id)).toEqual(["f1"]);
    expect(m.tools?.[0]?.state).toBe("stopped");
    expect(m.parts).toEqual([{ kind: "tool", index: 0 }, { kind: "text", text: "partial" }]);
  });

  it("keeps a member named __proto__ of an event as a member, changing no prototype", () => {
    // As the page parses an event whose literal the native side could not write into its script.
    const parsed = (text: string) => ev(JSON.parse(text) as Record<string, unknown> & { type: string });
    const s = run([
      sent(),
      parsed('{"type":"tool_start","call_id":"c1","tool":"web","inputs":{"__proto__":{"polluted":1},"q":"x"}}'),
      parsed('{"type":"message_done","content":"ok","file_refs":[{"file_id":"f1","__proto__":null}],"__proto__":1}'),
    ]);
    const m = last(s);
    const inputs = m.tools?.[0]?.inputs as Record<string, unknown>;
    expect(Object.getOwnPropertyDescriptor(inputs, "__proto__")?.value).toEqual({ polluted: 1 });
    expect(Object.getPrototypeOf(inputs)).toBe(Object.prototype);
    const ref = m.outputs?.[0] as unknown as Record<string, unknown>;
    expect(ref["file_id"]).toBe("f1");
    expect(Object.getOwnPropertyDescriptor(ref, "__proto__")?.value).toBeNull();
    expect(Object.getPrototypeOf(ref)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>)["polluted"]).toBeUndefined();
    expect(m.content).toBe("ok");
  });
});

describe("end states", () => {
  it.each<[string, TranscriptAction[], Partial<ChatMessage>, boolean]>([
    ["ended with no text", [sent(), { type: "ended" }], { status: "error", error: CONNECTION_CLOSED, retryable: true }, false],
    [
      "ended after text",
      [sent(), ev({ type: "token", text: "so" }), { type: "ended" }],
      { status: "interrupted", retryable: true },
      false,
    ],
    [
      "ended after message_done changes nothing",
      [sent(), ev({ type: "message_done", content: "ok", file_refs: [] }), { type: "ended" }],
      { status: "done", content: "ok" },
      false,
    ],
    [
      "error without retryable before text",
      [sent(), ev({ type: "error", message: "boom" })],
      { status: "error", error: "boom", retryable: false },
      false,
    ],
    ["failed", [sent(), { type: "failed", message: "stream: cut" }], { status: "error", error: "stream: cut", retryable: true }, false],
  ])("%s", (_name, actions, want, busy) => {
    const s = run(actions);
    expect(last(s)).toMatchObject(want);
    expect(s.busy).toBe(busy);
  });

  it("unsent removes both new messages; attached without a user message changes nothing", () => {
    const before = run([sent("1"), ev({ type: "message_done", content: "a", file_refs: [] })]);
    const s = run([sent("2", "again"), { type: "unsent" }], before);
    expect(s.messages).toEqual(before.messages);
    expect(s.busy).toBe(false);
    expect(reduce(EMPTY_TRANSCRIPT, { type: "attached", files: ["x"] })).toBe(EMPTY_TRANSCRIPT);
    expect(last(run([sent(), { type: "attached", files: ["a.pdf"] }])).role).toBe("assistant");
    expect(run([sent(), { type: "attached", files: ["a.pdf"] }]).messages[0]?.files).toEqual(["a.pdf"]);
  });

  it("retry replaces an unfinished reply; lastUserText finds the latest user message", () => {
    const s = run([sent("1", "q"), ev({ type: "token", text: "x" }), { type: "ended" }, { type: "retry", id: "2" }]);
    expect(s.messages.map((m) => m.id)).toEqual(["u-1", "a-2"]);
    expect(last(s).status).toBe("streaming");
    expect(s.busy).toBe(true);
    expect(lastUserText(s)).toBe("q");
    expect(lastUserText(EMPTY_TRANSCRIPT)).toBeUndefined();
  });

  it("reconnecting marks the reply until the next event of any kind", () => {
    const s = run([sent(), { type: "reconnecting" }]);
    expect(last(s).reconnecting).toBe(true);
    expect(last(reduce(s, ev({ type: "model", tier: "light", reason: "r" }))).reconnecting).toBeUndefined();
    expect(reduce(EMPTY_TRANSCRIPT, { type: "reconnecting" })).toBe(EMPTY_TRANSCRIPT);
  });
});

describe("tool rows", () => {
  it("nests a tool under a known parent only", () => {
    const s = run([
      sent(),
      ev({ type: "tool_start", call_id: "a", tool: "web_research", kind: "agent", inputs: {} }),
      ev({ type: "tool_start", call_id: "b", tool: "web-research", inputs: {}, parent_call_id: "a" }),
      ev({ type: "tool_start", call_id: "c", tool: "page", inputs: {}, parent_call_id: "zz" }),
    ]);
    expect(last(s).tools).toHaveLength(3);
    expect(last(s).parts).toEqual([{ kind: "tool", index: 0 }, { kind: "tool", index: 2 }]);
  });

  it("nests a client call under a running agent row and not after it ended", () => {
    const s = run([
      sent(),
      ev({ type: "tool_start", call_id: "a", tool: "workspace", kind: "agent", inputs: {} }),
      ev({ type: "client_call", call_id: "k1", kind: "fs.read", args: { path: "x" } }),
      ev({ type: "tool_end", call_id: "a", tool: "workspace", ok: true, duration_s: 2, raw_result_id: "r1" }),
      ev({ type: "client_call", call_id: "k2", kind: "fs.read", args: { path: "y" } }),
    ]);
    const m = last(s);
    expect(m.tools?.[1]).toMatchObject({ parentId: "a", kind: "client", label: "fs.read x" });
    expect(m.tools?.[2]?.parentId).toBeNull();
    expect(m.tools?.[0]).toMatchObject({ state: "done", durationS: 2, runId: "r1" });
    expect(m.parts).toEqual([{ kind: "tool", index: 0 }, { kind: "tool", index: 2 }]);
  });

  it("keeps the names of env.set values, never the values", () => {
    const s = run([sent(), ev({ type: "client_call", call_id: "k", kind: "env.set", args: { values: { TOKEN: "s3cret" } } })]);
    const row = last(s).tools?.[0];
    expect(row?.inputs).toEqual({ keys: ["TOKEN"] });
    expect(JSON.stringify(s)).not.toContain("s3cret");
  });

  it("keeps the last 20,000 characters of client output and times the answer", () => {
    let s = run([sent(), ev({ type: "client_call", call_id: "k", kind: "cmd.run", args: {} })]);
    s = reduce(s, { type: "client_output", callId: "k", kind: "cmd.run", text: "a".repeat(19_999) });
    s = reduce(s, { type: "client_output", kind: "cmd.run", text: "bc" });
    expect(last(s).tools?.[0]?.output).toHaveLength(20_000);
    expect(last(s).tools?.[0]?.output?.endsWith("abc")).toBe(true);
    clock = 3_500;
    s = reduce(s, { type: "client_answer", callId: "k", kind: "cmd.run", answer: { ok: true, value: 1 } });
    expect(last(s).tools?.[0]).toMatchObject({ state: "done", summary: "cmd.run ok 1", durationS: 2.5 });
    clock = 1_000;
  });

  it.each<[string, unknown, string]>([
    ["refused", { kind: "refused", message: "no" }, "Refused: no"],
    ["failed with message", { kind: "failed", message: "disk" }, "disk"],
    ["no message", {}, "failed"],
  ])("a failed answer (%s) reads as its error", (_n, error, want) => {
    const s = run([
      sent(),
      ev({ type: "client_call", call_id: "k", kind: "fs.write", args: {} }),
      { type: "client_answer", callId: "k", kind: "fs.write", answer: { ok: false, error } },
    ]);
    expect(last(s).tools?.[0]).toMatchObject({ state: "failed", summary: null, error: want });
  });

  it("keeps at most three well-formed screenshots", () => {
    const img = (mime: string, data: unknown = "QUJD") => ({ data, mime, label: "x" });
    const s = run([
      sent(),
      ev({ type: "client_call", call_id: "k", kind: "browser.screenshot", args: {} }),
      {
        type: "client_answer",
        callId: "k",
        kind: "browser.screenshot",
        answer: {
          ok: true,
          value: {
            images: [img("image/gif"), img("image/png", 5), img("image/png"), img("image/jpeg"), img("image/png"), img("image/png")],
          },
        },
      },
    ]);
    expect(last(s).tools?.[0]?.images?.map((i) => i.mime)).toEqual(["image/png", "image/jpeg", "image/png"]);
  });

  // After a stop from the workspace panel the chat's row still read "bg-1 running".
  describe("a background command's row follows the command once it ends", () => {
    const started = (id = "bg-1"): TranscriptAction[] => [
      sent(),
      ev({ type: "client_call", call_id: "k", kind: "cmd.start", args: { command: "serve" } }),
      { type: "client_answer", callId: "k", kind: "cmd.start", answer: { ok: true, value: { id, running: true, exit_code: null } } },
    ];
    const summaryOf = (s: TranscriptState) => s.messages[1]?.tools?.[0]?.summary;
    const call = (kind: string, value: unknown): TranscriptAction[] => [
      ev({ type: "client_call", call_id: `c-${kind}`, kind, args: { id: "bg-1" } }),
      { type: "client_answer", callId: `c-${kind}`, kind, answer: { ok: true, value } },
    ];

    it.each<[string, TranscriptAction[], unknown]>([
      ["the panel's list after a stop", [{ type: "background_state", id: "bg-1", state: { running: false, stopped: true, exit_code: 1 } }], { id: "bg-1", running: false, stopped: true, exit_code: 1 }],
      ["the panel's list after its own end", [{ type: "background_state", id: "bg-1", state: { running: false, stopped: false, exit_code: 0 } }], { id: "bg-1", running: false, stopped: false, exit_code: 0 }],
      ["the agent's cmd.stop", call("cmd.stop", { id: "bg-1", stopped: true, exit_code: 1, output: "" }), { id: "bg-1", running: false, stopped: true, exit_code: 1 }],
      ["the agent's cmd.stop of an ended one", call("cmd.stop", { id: "bg-1", stopped: false, exit_code: 3, output: "" }), { id: "bg-1", running: false, stopped: false, exit_code: 3 }],
      ["an output read after the end", call("cmd.output", { id: "bg-1", running: false, exit_code: 0 }), { id: "bg-1", running: false, exit_code: 0 }],
    ])("%s", (_n, after, summarised) => {
      const s = run([...started(), ev({ type: "message_done", content: "", file_refs: [] }), sent("2"), ...after]);
      expect(summaryOf(s)).toBe(`cmd.start ok ${JSON.stringify(summarised)}`);
      // Once ended, later news of it changes nothing.
      const again = reduce(s, { type: "background_state", id: "bg-1", state: { running: false, exit_code: 9 } });
      expect(summaryOf(again)).toBe(summaryOf(s));
    });

    it.each<[string, TranscriptAction]>([
      ["still running", { type: "background_state", id: "bg-1", state: { running: true } }],
      ["another command", { type: "background_state", id: "bg-2", state: { running: false, stopped: true } }],
    ])("leaves the row for %s", (_n, action) => {
      const s = run([...started(), ev({ type: "message_done", content: "", file_refs: [] })]);
      expect(reduce(s, action)).toBe(s);
    });
  });

  it("ignores a row event for an unknown call", () => {
    const s = run([sent()]);
    expect(reduce(s, ev({ type: "tool_end", call_id: "nope", ok: true }))).toBe(s);
  });
});

describe("cards, plans and todos", () => {
  const approval = ev({ type: "approval", kind: "send", text: "Send it?", title: "Mail", app: "m", account: "a" });

  it.each<[string, string | undefined, string]>([
    ["a plain message", undefined, "typed"],
    ["a confirm reply", "confirm", "confirm"],
    ["a retry reply", "retry", "typed"],
  ])("send after a waiting approval settles it as typed or the reply (%s)", (_n, reply, want) => {
    const s = run([sent("1"), approval, ev({ type: "message_done", content: "", file_refs: [] })]);
    const next = reduce(s, reply === undefined ? sent("2") : { type: "send", id: "2", text: "x", reply });
    expect(next.messages[1]?.approval?.answer).toBe(want);
    expect(next.messages[1]?.approval?.fields).toEqual([]);
  });

  it.each<[string, TranscriptAction[], (string | undefined)[]]>([
    ["a typed message withdrawn: the card waits again", [sent("2")], [undefined]],
    ["a confirm withdrawn: the card waits again", [{ type: "send", id: "2", text: "yes", reply: "confirm" }], [undefined]],
    // The withdrawn message settled nothing: the card a sent message answered stays answered.
    ["a second message withdrawn", [sent("2"), ev({ type: "message_done", content: "", file_refs: [] }), sent("3")], ["typed"]],
  ])("unsent gives back what its send settled (%s)", (_n, sends, want) => {
    const s = run([sent("1"), approval, ev({ type: "message_done", content: "", file_refs: [] })]);
    const withdrawn = run([...sends, { type: "unsent" }], s);
    expect(withdrawn.messages.filter((m) => m.approval).map((m) => m.approval?.answer)).toEqual(want);
    expect(withdrawn.busy).toBe(false);
  });

  it("approval_outcome falls back to the last finished reply with an approval", () => {
    const s = run([
      sent("1"),
      approval,
      ev({ type: "message_done", message_id: "m1", content: "", file_refs: [] }),
      sent("2", "go"),
      ev({ type: "approval_outcome", message_id: "unknown", outcome: "approved" }),
    ]);
    expect(s.messages[1]?.approval?.answer).toBe("confirm");
  });

  it("moves a plan to the latest message that carries it", () => {
    const plan = ev({ type: "plan", plan_id: "p", title: "T", steps: [] });
    const s = run([sent("1"), plan, ev({ type: "message_done", content: "", file_refs: [] }), sent("2"), plan]);
    expect(s.messages[1]?.plan).toBeUndefined();
    expect(last(s).plan).toEqual({ planId: "p", title: "T", steps: [] });
  });

  it("replaces a ui card in place and clears todos with an empty list", () => {
    const s = run([
      sent(),
      ev({ type: "ui", ui_id: "u", component: "chart", status: "drawing", props: {} }),
      ev({ type: "ui", ui_id: "u", component: "chart", status: "ready", props: { a: 1 } }),
      ev({ type: "todos", todos: [{ text: "t", status: "pending" }] }),
    ]);
    expect(last(s).ui).toEqual([{ uiId: "u", component: "chart", status: "ready", props: { a: 1 }, reason: "" }]);
    expect(s.todos).toHaveLength(1);
    expect("todos" in reduce(s, ev({ type: "todos", todos: [] }))).toBe(false);
  });
});

describe("loading a stored chat", () => {
  const approval = { kind: "send", text: "ok?", title: "", app: "", account: "", body: "" };

  it("replays stored calls into the same rows and parts as a live turn", () => {
    const s = reduce(EMPTY_TRANSCRIPT, {
      type: "load",
      messages: [
        { id: "1", role: "user", content: "q", file_refs: [{ file_id: "f", name: "in.pdf", mime: "" }] },
        {
          id: "2",
          role: "assistant",
          content: "Reading. Done",
          calls: [
            { call_id: "c1", kind: "client", tool: "fs.read", inputs: { path: "a" }, ok: true, summary: "3 lines" },
            { call_id: "c2", kind: "client", tool: "cmd.run", ok: null },
            { call_id: "c3", kind: "client", tool: "fs.write", ok: false, outcome: "refused", error: "secret" },
            { call_id: "h1", kind: "run", tool: "web-research", ok: true, duration_s: 4, run_id: "r" },
            { call_id: "h2", kind: "run", tool: "page" },
          ],
          parts: [{ text: "Reading." }, { call_id: "c1" }, { call_id: "c2" }, { call_id: "c3" }, { call_id: "h1" }, { call_id: "h2" }, {}],
        },
      ],
      todos: [],
    });
    expect(s.busy).toBe(false);
    expect(s.messages[0]).toMatchObject({ id: "s-1", serverId: "1", files: ["in.pdf"], status: "done" });
    const m = s.messages[1] as ChatMessage;
    expect(m.tools?.map((r) => [r.tool, r.state, r.startedAt])).toEqual([
      ["fs.read", "done", 0],
      ["cmd.run", "stopped", 0],
      ["fs.write", "failed", 0],
      ["web-research", "done", 0],
      ["page", "stopped", 0],
    ]);
    expect(m.tools?.[0]).toMatchObject({ label: "fs.read a", summary: "3 lines" });
    expect(m.tools?.[2]?.error).toBe("Refused: secret");
    expect(m.tools?.[3]).toMatchObject({ durationS: 4, runId: "r" });
    expect(m.parts?.[m.parts.length - 1]).toEqual({ kind: "text", text: "Reading. Done" });
  });

  it("leaves the last unanswered approval waiting and marks earlier ones typed", () => {
    const s = reduce(EMPTY_TRANSCRIPT, {
      type: "load",
      messages: [
        { id: "1", role: "assistant", content: "", approval },
        { id: "2", role: "assistant", content: "", approval: { ...approval, outcome: "left_behind" } },
        { id: "3", role: "assistant", content: "", approval, interrupted: true },
      ],
    });
    expect(s.messages.map((m) => m.approval?.answer)).toEqual(["typed", "left", undefined]);
    expect(s.messages[2]).toMatchObject({ status: "interrupted", retryable: true });
  });

  it("falls back to the message's tool runs, with or without calls, and keeps a plan only on its last message", () => {
    const plan = { plan_id: "p", title: "T", steps: [] };
    const s = reduce(EMPTY_TRANSCRIPT, {
      type: "load",
      messages: [
        { id: "1", role: "assistant", content: "a", plan, calls: [{ call_id: "x" }] },
        { id: "2", role: "assistant", content: "b", plan },
      ],
      toolRuns: [
        { id: "run1", message_id: "1", tool: "web-research", ok: true, duration_s: 1 },
        { id: "run2", message_id: "2", tool: "page", ok: false },
      ],
      todos: [{ text: "t", status: "done" }],
    });
    expect(s.messages[0]?.tools).toEqual([
      expect.objectContaining({ tool: "web-research", state: "done", runId: "run1", startedAt: 0 }),
    ]);
    // A message stored without calls still shows its runs.
    expect(s.messages[1]?.tools).toEqual([expect.objectContaining({ tool: "page", state: "failed", runId: "run2" })]);
    expect(s.messages[0]?.plan).toBeUndefined();
    expect(s.messages[1]?.plan?.planId).toBe("p");
    expect(s.todos).toEqual([{ text: "t", status: "done" }]);
  });
});
