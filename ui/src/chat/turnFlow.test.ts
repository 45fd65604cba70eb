import { fakeChat, settle, type FakeChat } from "../testing/fakeChatBackend";
import { setStorage } from "../state/localState";
import { Shell } from "../app/shell";
import { SentHashes } from "./turnBody";
import { CallRunner, type ClientCallRunner, type RunnerBridge } from "../calls/runner";
import { memoryStorage } from "../testing/memoryStorage";
import { FolderFlows, type FolderBridge } from "../folders/folderFlows";
import { LocalConfigFlow } from "../skills/localConfigFlow";

let f: FakeChat;
let shell: Shell;

function make(opts: { runner?: ClientCallRunner } = {}) {
  f = fakeChat();
  shell = new Shell(f.backend, { sent: new SentHashes(), ...opts });
  return shell;
}

const messages = () => shell.store.get().transcript.messages;
const lastReply = () => messages()[messages().length - 1];

beforeEach(() => {
  setStorage(memoryStorage());
  make();
});
afterAll(() => setStorage(undefined));

// Starts a send and lets it reach send_turn; the returned box holds the send's promise (a bare promise
// would be awaited by the caller's await).
async function startTurn(text = "hello"): Promise<{ done: Promise<void> }> {
  const done = shell.turns.send(text);
  await settle();
  return { done };
}

describe("sending a turn", () => {
  it("creates the chat, streams the reply and ends the turn", async () => {
    shell.store.set({ tiers: { "": "strong" }, modes: { "": "workspace" } });
    const { done: p } = await startTurn();
    expect(f.hubCalls).toContain("createSession");
    const turn = f.turns[0];
    expect(turn?.args["sessionId"]).toBe("c1");
    expect(turn?.body).toMatchObject({
      text: "hello",
      known_workspaces: [],
      permissions: { mode: "workspace", sandbox: false },
      tier: "strong",
    });
    expect(turn?.body["turn_key"]).toMatch(/^[0-9a-f]{32}$/);
    expect(shell.store.get().chatId).toBe("c1");
    expect(shell.store.get().tiers).toEqual({ c1: "strong" });

    turn?.emit({ type: "token", text: "**Hi**" });
    expect(lastReply()).toMatchObject({ content: "**Hi**", status: "streaming" });
    turn?.emit({ type: "message_done", message_id: "m1", content: "**Hi** there", file_refs: [] });
    turn?.end();
    await p;
    expect(lastReply()).toMatchObject({ status: "done", content: "**Hi** there" });
    expect(shell.store.get().transcript.busy).toBe(false);
    expect(f.hubCalls).toContain("listSessions");
  });

  it("sends the project instructions in full once, then by digest", async () => {
    shell.store.set({ folder: { open: { id: "w1", label: "site" }, missing: null } });
    f.answers["workspace_instructions"] = () => ({ path: "/w/AGENTS.md", text: "Be brief.", cut: false });
    f.answers["workspaces_recent"] = () => [{ id: "w1", label: "site" }, { id: "w2", label: "site" }];
    for (const n of [0, 1]) {
      const { done: p } = await startTurn(`turn ${n}`);
      f.turns[n]?.emit({ type: "message_done", content: "ok", file_refs: [] });
      f.turns[n]?.end();
      await p;
    }
    expect(f.turns[0]?.body["project_instructions"]).toMatchObject({ text: "Be brief.", cut: false });
    expect(f.turns[1]?.body["project_instructions"]).not.toHaveProperty("text");
    expect(f.turns[1]?.body).toMatchObject({ known_workspaces: ["site"], open_workspace: { id: "w1", label: "site" } });
  });

  it("sends the same turn once more in full when the Hub lost a digest, and never a third time", async () => {
    shell.store.set({ folder: { open: { id: "w1", label: "site" }, missing: null } });
    f.answers["workspace_instructions"] = () => ({ path: "/w/AGENTS.md", text: "Be brief.", cut: false });
    const { done: first } = await startTurn("one");
    f.turns[0]?.end();
    await first;

    const { done: p } = await startTurn("two");
    f.turns[1]?.fail("project_instructions_unknown");
    await settle();
    expect(f.turns).toHaveLength(3);
    expect(f.turns[2]?.body["project_instructions"]).toMatchObject({ text: "Be brief." });
    expect(f.turns[2]?.body["turn_key"]).not.toBe(f.turns[1]?.body["turn_key"]);
    f.turns[2]?.fail("project_instructions_unknown");
    await p;
    expect(f.turns).toHaveLength(3);
    expect(lastReply()).toMatchObject({ status: "error", error: "project_instructions_unknown", retryable: true });
  });

  it("starts one turn however fast Send and Retry are pressed", async () => {
    void shell.turns.send("one");
    void shell.turns.send("one");
    void shell.turns.retry();
    await settle();
    expect(f.turns).toHaveLength(1);
    expect(messages().filter((m) => m.role === "user")).toHaveLength(1);
    f.turns[0]?.end();
  });

  it("keeps the message when the Hub is unreachable and offers it again", async () => {
    shell.store.set({ attachment: { name: "a.pdf", state: "ready", progress: 1, fileId: "f9" } });
    const { done: p } = await startTurn("keep me");
    expect(f.turns[0]?.body["file_id"]).toBe("f9");
    f.turns[0]?.fail("unreachable: connection refused");
    await p;
    const s = shell.store.get();
    expect(s.transcript.messages).toEqual([]);
    expect(s.transcript.busy).toBe(false);
    expect(s.draft).toBe("keep me");
    expect(s.attachment?.fileId).toBe("f9");
    expect(s.offline).toBe(true);
  });

  it.each([
    ["skills_unsupported", "This skill needs the Larkspur server updated before it can run: nothing was sent."],
    ["policy_skill_source: project skills are off here", "Project skills are off here: nothing was sent."],
    ["policy_skill_source:", "Your organization turned these skills off: nothing was sent."],
  ])("a skills refusal (%s) keeps the draft and shows its sentence", async (error, banner) => {
    const { done: p } = await startTurn("/deploy");
    f.turns[0]?.fail(error);
    await p;
    expect(shell.store.get()).toMatchObject({ draft: "/deploy", error: banner });
    expect(messages()).toEqual([]);
  });

  it.each(["unreachable: connection refused", "skills_unsupported", "consent_required: accept the terms"])(
    "a message withdrawn after %s leaves the approval card before it waiting",
    async (error) => {
      const { done: first } = await startTurn("mail Ann");
      f.turns[0]?.emit({ type: "approval", kind: "send", text: "Send the mail?", title: "Mail", app: "gmail", account: "me" });
      f.turns[0]?.emit({ type: "message_done", message_id: "m1", content: "", file_refs: [] });
      f.turns[0]?.end();
      await first;
      const { done: p } = await startTurn("actually, wait");
      expect(lastReply()?.role).toBe("assistant");
      expect(messages()[1]?.approval?.answer).toBe("typed");
      f.turns[1]?.fail(error);
      await p;
      expect(messages()).toHaveLength(2);
      expect(lastReply()?.approval).toMatchObject({ title: "Mail" });
      expect(lastReply()?.approval?.answer).toBeUndefined();
    },
  );

  it("asks for the consent again when the Hub wants it", async () => {
    f.hub["consent"] = () => ({ accepted: false, version: "3" });
    const { done: p } = await startTurn();
    f.turns[0]?.fail("consent_required: accept the terms");
    await p;
    await settle();
    expect(shell.store.get().consentPending).toMatchObject({ version: "3" });
    expect(shell.store.get().draft).toBe("hello");
  });
});

describe("turns and the open chat", () => {
  it("drops a turn's events and its end once another chat is open", async () => {
    shell.store.set({ chats: [{ id: "c2", title: "Other" }] });
    const { done: p } = await startTurn();
    f.turns[0]?.emit({ type: "token", text: "first" });
    await shell.openChat("c2");
    f.turns[0]?.emit({ type: "token", text: " leaked" });
    f.turns[0]?.end();
    await p;
    expect(shell.store.get().chatId).toBe("c2");
    expect(JSON.stringify(messages())).not.toContain("leaked");
    expect(shell.store.get().transcript.busy).toBe(false);
  });

  it("reloads the chat from the Hub after the stream reports the turn gone", async () => {
    f.hub["getSession"] = () => ({ messages: [{ id: "9", role: "assistant", content: "how it ended" }] });
    const { done: p } = await startTurn();
    f.turns[0]?.emit({ type: "token", text: "half" });
    f.turns[0]?.emit({ type: "error", kind: "gone", retryable: false, message: "gone" });
    f.turns[0]?.end();
    await p;
    expect(messages().map((m) => m.content)).toEqual(["how it ended"]);
  });

  it("follows a running turn when a chat opens, so the reply reads once", async () => {
    f.hub["getSession"] = () => ({
      messages: [{ id: "1", role: "user", content: "old" }],
      running: { turn_id: "t7", text: "still going" },
    });
    await shell.openChat("c5");
    await settle();
    const turn = f.turns[0];
    expect(turn?.cmd).toBe("attach_turn");
    expect(turn?.args).toMatchObject({ sessionId: "c5", turnId: "t7", after: 0 });
    turn?.emit({ type: "token", text: "Whole " });
    turn?.emit({ type: "reconnecting", attempt: 1 });
    expect(lastReply()?.reconnecting).toBe(true);
    turn?.emit({ type: "token", text: "reply" });
    turn?.emit({ type: "message_done", content: "Whole reply", file_refs: [] });
    turn?.end();
    await settle();
    expect(messages().map((m) => [m.role, m.content])).toEqual([
      ["user", "old"],
      ["user", "still going"],
      ["assistant", "Whole reply"],
    ]);
  });

  it("retries the last user message with retry set", async () => {
    const { done: p } = await startTurn("again please");
    f.turns[0]?.fail("stream: gave up");
    await p;
    expect(lastReply()).toMatchObject({ status: "error", retryable: true });
    const r = shell.turns.retry();
    await settle();
    expect(f.turns[1]?.body).toMatchObject({ text: "again please", retry: true });
    f.turns[1]?.emit({ type: "message_done", content: "done", file_refs: [] });
    f.turns[1]?.end();
    await r;
    expect(messages().map((m) => m.status)).toEqual(["done", "done"]);
  });

  it("answers a plan card with the reply word and the chosen items", async () => {
    shell.store.set({ chatId: "c1" });
    const p = shell.turns.planReply("confirm", "Approve", [0, 2]);
    await settle();
    expect(f.turns[0]?.body).toMatchObject({ text: "Approve", reply: "confirm", approve_items: [0, 2] });
    f.turns[0]?.end();
    await p;
  });

  it("shows a failed stop in the banner", async () => {
    f.hub["stopTurn"] = () => {
      throw { message: "unreachable: down" };
    };
    shell.store.set({ chatId: "c1" });
    await shell.turns.stop();
    expect(shell.store.get()).toMatchObject({ error: "Couldn't stop the reply: unreachable: down", stopping: false });
  });
});

describe("what a reply opens", () => {
  it.each([
    ["a relative page link", "See [the report](out/report.html).", false, "out/report.html"],
    ["an https page", "See [it](https://example.com/a.html).", false, null],
    ["a stopped reply", "See [the report](report.html).", true, null],
  ])("%s", async (_n, content, stopped, href) => {
    shell.store.set({ folder: { open: { id: "w1", label: "site" }, missing: null } });
    const { done: p } = await startTurn();
    f.turns[0]?.emit({ type: "message_done", content, file_refs: [], stopped });
    f.turns[0]?.end();
    await p;
    expect(shell.store.get().pageView).toEqual(href === null ? null : { workspaceId: "w1", href });
  });

  it("hands client calls to the runner and opens a local app preview from a cmd.run answer", async () => {
    const handled: string[] = [];
    make({
      runner: {
        forget: () => undefined,
        handle: (_b, chatId, ctx, event, cb) => {
          handled.push(`${chatId} ${String(event["call_id"])} ${String(ctx.workspaceId)}`);
          cb.output("building\n");
          cb.answer({ ok: true, value: { preview: [{ url: "http://localhost:5173/" }] } });
        },
      },
    });
    const { done: p } = await startTurn();
    f.turns[0]?.emit({ type: "client_call", call_id: "k1", kind: "cmd.run", args: { command: "npm run dev" } });
    expect(handled).toEqual(["c1 k1 null"]);
    expect(lastReply()?.tools?.[0]).toMatchObject({ state: "done", output: "building\n" });
    expect(shell.store.get().appPreview).toEqual({ url: "http://localhost:5173/", open: true });
    expect(shell.store.get().configVersion).toBe(1);
    f.turns[0]?.end();
    await p;
  });
});

describe("app previews after a turn", () => {
  const preview = (id: string, chat: string, state = "running") => ({ preview_id: id, session_id: chat, state, url: `https://hub.example/p/${id}/` });
  const atStart = [preview("old", "c1")];
  const afterTurn = [preview("old", "c1"), preview("p2", "c9"), preview("p3", "c1", "destroyed"), preview("p4", "c1"), preview("p5", "c1")];

  // Each case: what the listing at start gives (or a failure), whether the chat is left before the turn ends.
  it.each<[string, unknown[] | "fails", boolean, string | null]>([
    ["the first new preview of this chat that isn't destroyed opens", atStart, false, "https://hub.example/p/p4/"],
    ["nothing opens once the chat was left", atStart, true, null],
    ["a window that couldn't list the previews at start opens none", "fails", false, null],
    ["a preview that existed at start never opens", [...afterTurn], false, null],
  ])("%s", async (_n, first, leave, opened) => {
    const listings: (unknown[] | "fails")[] = [first, afterTurn];
    let asked = 0;
    (f.backend as { listPreviews?: () => Promise<unknown> }).listPreviews = async () => {
      asked += 1;
      const answer = listings.shift() ?? afterTurn;
      if (answer === "fails") throw { message: "unreachable: down" };
      return answer;
    };
    await shell.start();
    await settle();
    shell.store.set({ chats: [{ id: "c2", title: "Other" }] });
    const { done } = await startTurn();
    if (leave) await shell.openChat("c2");
    f.turns[0]?.emit({ type: "message_done", content: "up", file_refs: [] });
    f.turns[0]?.end();
    await done;
    expect(shell.store.get().appPreview?.url ?? null).toBe(opened);
    expect(asked).toBe(first === "fails" ? 1 : 2);
  });
});

describe("the agent moving the chat to another folder", () => {
  // The native side's record of each folder's mode, as permissions_set_mode writes it and
  // permissions_get reads it back, with the chat modes the Hub was told.
  let folderModes: Record<string, string>;
  let hubModes: [string, string][];
  let modeWhenAnswered: (string | undefined)[];

  function withRunner() {
    make();
    shell = new Shell(f.backend, { sent: new SentHashes(), runner: new CallRunner(f.backend as unknown as RunnerBridge, { roundQuietMs: 5 }) });
    folderModes = { w1: "ask", w2: "workspace" };
    hubModes = [];
    modeWhenAnswered = [];
    f.answers["permissions_get"] = (a) => ({ mode: folderModes[String(a["id"])], sandbox: false });
    f.answers["permissions_set_mode"] = (a) => {
      folderModes[String(a["id"])] = String(a["mode"]);
      return null;
    };
    f.answers["workspace_switch"] = () => ({
      answer: { ok: true, value: { id: "w2", label: "shop", mode: "open" } },
      workspace: { id: "w2", label: "shop", mode: "workspace", path: "/p/shop" },
    });
    const b = f.backend as unknown as Record<string, unknown>;
    b["setSessionPermissions"] = async (id: string, mode: string) => void hubModes.push([id, mode]);
    // The Hub sends the next call only once the switch is answered: its mode must be in place by then.
    b["clientResult"] = async () => void modeWhenAnswered.push(folderModes["w2"]);
    b["clientResults"] = async () => void modeWhenAnswered.push(folderModes["w2"]);
  }

  // Each case: the chat's chosen mode (none: never chosen), whether it is the Fully free chat, the new
  // folder's mode afterwards, the modes the Hub was told, and the mode the next turn runs under.
  it.each<[string, string | undefined, boolean, string, [string, string][], string]>([
    ["a chat set to Ask keeps asking under a Workspace free folder", "ask", false, "ask", [["c1", "ask"]], "ask"],
    ["the chosen mode is fitted to what the organisation allows", "workspace", false, "accept_edits", [["c1", "accept_edits"]], "accept_edits"],
    ["a chat with no mode of its own takes the folder's", undefined, false, "workspace", [], "workspace"],
    ["the Fully free chat carries its mode onto the folder and stays free", "ask", true, "ask", [], "free"],
  ])("%s", async (_n, chosen, free, folderAfter, told, nextMode) => {
    withRunner();
    if (chosen === "workspace") f.hub["me"] = () => ({ permission_modes: ["ask", "accept_edits"], skills: {} });
    await shell.start();
    await settle();
    shell.store.set({
      chatId: "c1",
      folder: { open: { id: "w1", label: "site" }, missing: null },
      modes: chosen === undefined ? {} : { c1: chosen },
      freeChatId: free ? "c1" : null,
    });
    const { done: first } = await startTurn("move to shop");
    f.turns[0]?.emit({ type: "client_call", call_id: "s1", kind: "workspace.switch", args: { approved: true, mode: "open", name: "shop" } });
    await settle();
    expect(shell.store.get().folder.open?.id).toBe("w2");
    expect(folderModes["w2"]).toBe(folderAfter);
    expect(hubModes).toEqual(told);
    expect(modeWhenAnswered).toEqual([folderAfter]);
    f.turns[0]?.end();
    await first;

    const { done: second } = await startTurn("go on");
    expect(f.turns[1]?.body).toMatchObject({ open_workspace: { id: "w2", label: "shop" }, permissions: { mode: nextMode } });
    f.turns[1]?.end();
    await second;
  });

  it("reads the instructions, permissions and local configuration of the folder moved to, not again of the one left", async () => {
    withRunner();
    await shell.start();
    await settle();
    shell.store.set({ chatId: "c1", folder: { open: { id: "w1", label: "site" }, missing: null }, modes: { c1: "ask" } });
    const reads: string[] = [];
    for (const [cmd, key] of [["workspace_instructions", "workspaceId"], ["permissions_get", "id"], ["local_config_resolve", "workspaceId"]] as const) {
      const answer = f.answers[cmd];
      f.answers[cmd] = (a) => {
        reads.push(`${cmd} ${String(a[key])}`);
        return answer ? answer(a) : null;
      };
    }
    const stops = [
      shell.panels.follow(),
      new FolderFlows(shell, f.backend as unknown as FolderBridge).follow(),
      new LocalConfigFlow(shell.store, f.backend).follow(),
    ];
    const { done } = await startTurn("move to shop");
    await settle();
    reads.length = 0;
    f.turns[0]?.emit({ type: "client_call", call_id: "s1", kind: "workspace.switch", args: { approved: true, mode: "open", name: "shop" } });
    await settle();
    expect(folderModes["w2"]).toBe("ask");
    expect(reads.sort()).toEqual(["local_config_resolve w2", "permissions_get w2", "workspace_instructions w2"]);
    for (const stop of stops) stop();
    f.turns[0]?.end();
    await done;
  });
});
