// The model of the open chat and its one reducer. A live turn and a chat loaded from the Hub go through
// the same actions, so both render alike.

import { bool, isObject, list, num, obj, text, type JsonObject } from "../json";

export type MessageStatus = "streaming" | "done" | "interrupted" | "error";
export type RowState = "running" | "done" | "failed" | "stopped";
export type ApprovalAnswer = "confirm" | "cancel" | "typed" | "left";

export interface Todo {
  text: string;
  status: string;
}

export interface ScreenshotImage {
  data: string;
  mime: "image/jpeg" | "image/png";
  label: string;
}

export interface ToolRow {
  tool: string;
  kind: string;
  callId?: string;
  state: RowState;
  inputs: JsonObject;
  startedAt: number;
  label?: string;
  summary: string | null;
  parentId: string | null;
  status?: string;
  step?: string;
  count?: number;
  kickoffId?: string | null;
  durationS?: number | null;
  runId?: string | null;
  output?: string;
  error?: string | null;
  images?: ScreenshotImage[];
  /** A background command this call started in this page's life, while it is known to run. */
  background?: { id: string; running: boolean };
}

export type MessagePart = { kind: "text"; text: string } | { kind: "tool"; index: number };

export interface FileRef {
  file_id: string;
  name: string;
  mime: string;
  [key: string]: unknown;
}

export interface UiItem {
  uiId: string;
  component: string;
  status: string;
  props: JsonObject;
  reason: string;
}

export interface ModelInfo {
  tier: string;
  reason: string;
  model?: string;
  note?: string;
}

export interface Approval {
  kind: string;
  text: string;
  title: string;
  app: string;
  account: string;
  fields: unknown[];
  body: string;
  items?: unknown[];
  answer?: ApprovalAnswer;
}

export interface Plan {
  planId: string;
  title: string;
  steps: unknown[];
  awaiting?: string;
}

export interface ChatMessage {
  id: string;
  serverId?: string;
  role: string;
  content: string;
  status?: MessageStatus;
  error?: string;
  retryable?: boolean;
  reconnecting?: boolean;
  route?: string;
  tools?: ToolRow[];
  parts?: MessagePart[];
  files?: string[];
  outputs?: FileRef[];
  ui?: UiItem[];
  model?: ModelInfo;
  approval?: Approval;
  plan?: Plan;
  metrics?: JsonObject;
  stopped?: boolean;
  /** On a user message: its send settled the waiting approval card before it, so withdrawing the
   *  message gives the card back its buttons. */
  settledApproval?: boolean;
}

export interface TranscriptState {
  messages: ChatMessage[];
  busy: boolean;
  todos?: Todo[];
}

/** A turn event as the Hub (or the native follower) sends it; told apart by `type` alone. */
export type TurnEventLike = { type: string } & JsonObject;

export interface ClientAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export type TranscriptAction =
  | { type: "reset" }
  | { type: "load"; messages: unknown[]; toolRuns?: unknown[]; todos?: unknown[] }
  | { type: "send"; id: string; text: string; files?: string[]; reply?: string }
  | { type: "attached"; files: string[] }
  | { type: "retry"; id: string }
  | { type: "event"; event: TurnEventLike }
  | { type: "reconnecting" }
  | { type: "client_output"; callId?: string; kind: string; text: string }
  | { type: "client_answer"; callId?: string; kind: string; answer: ClientAnswer }
  | { type: "stored_client_call"; call: JsonObject }
  | { type: "background_state"; id: string; state: JsonObject }
  | { type: "ended" }
  | { type: "failed"; message: string }
  | { type: "unsent" };

/** What the reducer reads besides the action: the clock and the call label and summary of a kind. */
export interface TranscriptDeps {
  now: () => number;
  callLabel: (kind: string, args: JsonObject) => string;
  callSummary: (kind: string, value: unknown) => string | null;
}

export const EMPTY_TRANSCRIPT: TranscriptState = { messages: [], busy: false };

export const CONNECTION_CLOSED = "The connection closed before the reply finished.";
export const OUTPUT_KEEP_CHARS = 20_000;
export const SCREENSHOT_KEEP = 3;

const OUTCOME_ANSWERS: Record<string, ApprovalAnswer> = {
  approved: "confirm",
  cancelled: "cancel",
  answered: "typed",
  left_behind: "left",
};

export const defaultTranscriptDeps: TranscriptDeps = {
  now: () => Date.now(),
  callLabel: (kind) => kind,
  callSummary: () => null,
};

export function lastUserText(state: TranscriptState): string | undefined {
  for (let i = state.messages.length - 1; i >= 0; i--) {
    const m = state.messages[i];
    if (m && m.role === "user") return m.content;
  }
  return undefined;
}

export function createTranscriptReducer(deps: TranscriptDeps) {
  const reduce = (state: TranscriptState, action: TranscriptAction): TranscriptState => {
    switch (action.type) {
      case "reset":
        return EMPTY_TRANSCRIPT;
      case "load":
        return loadStored(action, deps);
      case "send":
        return send(state, action);
      case "retry": {
        const last = state.messages[state.messages.length - 1];
        const kept =
          last && last.role === "assistant" && last.status !== "done"
            ? state.messages.slice(0, -1)
            : state.messages;
        return {
          ...state,
          busy: true,
          messages: [...kept, streamingReply("a-" + action.id)],
        };
      }
      case "attached": {
        for (let i = state.messages.length - 1; i >= 0; i--) {
          const m = state.messages[i];
          if (m && m.role === "user") {
            const messages = state.messages.slice();
            messages[i] = { ...m, files: [...(m.files ?? []), ...action.files] };
            return { ...state, messages };
          }
        }
        return state;
      }
      case "unsent":
        return unsent(state);
      case "ended":
        if (!state.busy) return state;
        return { ...withLastReply(state, (m) => breakOff(m, CONNECTION_CLOSED, true)), busy: false };
      case "failed":
        return {
          ...withLastReply(state, (m) =>
            m.status === "done" ? m : breakOff(m, action.message, true),
          ),
          busy: false,
        };
      case "reconnecting":
        if (!state.busy) return state;
        return withLastReply(state, (m) => (m.reconnecting ? m : { ...m, reconnecting: true }));
      case "client_output":
        return withRow(state, action.callId, action.kind, (row) => {
          const joined = (row.output ?? "") + action.text;
          return {
            ...row,
            output: joined.length > OUTPUT_KEEP_CHARS ? joined.slice(-OUTPUT_KEEP_CHARS) : joined,
          };
        });
      case "client_answer": {
        const answered = withRow(state, action.callId, action.kind, (row) =>
          answeredRow(row, action.kind, action.answer, deps),
        );
        const ended = backgroundEnded(action.kind, action.answer);
        return ended ? withBackground(answered, ended.id, ended.state, deps) : answered;
      }
      case "stored_client_call":
        return withLastReply(state, (m) => appendStoredClientCall(m, action.call, deps));
      case "background_state":
        return withBackground(state, action.id, action.state, deps);
      case "event":
        return applyEvent(state, action.event, deps);
    }
  };
  return reduce;
}

export const transcriptReducer = createTranscriptReducer(defaultTranscriptDeps);

function streamingReply(id: string): ChatMessage {
  return { id, role: "assistant", content: "", status: "streaming" };
}

function send(
  state: TranscriptState,
  action: { id: string; text: string; files?: string[]; reply?: string },
): TranscriptState {
  let messages = state.messages;
  const last = messages[messages.length - 1];
  const settles = last !== undefined && last.role === "assistant" && last.approval !== undefined && last.approval.answer === undefined;
  if (settles && last.approval) {
    const answer: ApprovalAnswer =
      action.reply === "confirm" || action.reply === "cancel" ? action.reply : "typed";
    messages = [...messages.slice(0, -1), { ...last, approval: { ...last.approval, answer } }];
  }
  const user: ChatMessage = {
    id: "u-" + action.id,
    role: "user",
    content: action.text,
    status: "done",
  };
  if (action.files && action.files.length > 0) user.files = [...action.files];
  if (settles) user.settledApproval = true;
  return { ...state, busy: true, messages: [...messages, user, streamingReply("a-" + action.id)] };
}

// The message never reached the Hub: it goes, and so does what its send settled, so an approval card
// it marked answered waits again with its buttons.
function unsent(state: TranscriptState): TranscriptState {
  const n = state.messages.length;
  const a = state.messages[n - 1];
  const u = state.messages[n - 2];
  if (!u || !a || u.role !== "user" || a.role !== "assistant") return state.busy ? { ...state, busy: false } : state;
  const messages = state.messages.slice(0, -2);
  const card = messages[messages.length - 1];
  if (u.settledApproval && card?.role === "assistant" && card.approval) {
    const { answer: _settled, ...waiting } = card.approval;
    messages[messages.length - 1] = { ...card, approval: waiting };
  }
  return { ...state, messages, busy: false };
}

/** Applies `change` to the last message when it is the assistant's; else the state is returned as is. */
function withLastReply(
  state: TranscriptState,
  change: (m: ChatMessage) => ChatMessage,
): TranscriptState {
  const n = state.messages.length;
  const last = state.messages[n - 1];
  if (!last || last.role !== "assistant") return state;
  const next = change(last);
  if (next === last) return state;
  const messages = state.messages.slice();
  messages[n - 1] = next;
  return { ...state, messages };
}

function breakOff(m: ChatMessage, error: string, retryable: boolean): ChatMessage {
  const { reconnecting: _r, ...rest } = m;
  return {
    ...rest,
    status: m.content.trim() !== "" ? "interrupted" : "error",
    error,
    retryable,
  };
}

function findRow(tools: ToolRow[], callId: string | undefined, tool: string | undefined): number {
  if (callId !== undefined && callId !== "") return tools.findIndex((r) => r.callId === callId);
  for (let i = tools.length - 1; i >= 0; i--) {
    const r = tools[i];
    if (r && r.tool === tool && r.state === "running") return i;
  }
  return -1;
}

function withRow(
  state: TranscriptState,
  callId: string | undefined,
  tool: string | undefined,
  change: (row: ToolRow) => ToolRow,
): TranscriptState {
  return withLastReply(state, (m) => {
    const tools = m.tools ?? [];
    const i = findRow(tools, callId, tool);
    const row = tools[i];
    if (!row) return m;
    const next = tools.slice();
    next[i] = change(row);
    return { ...m, tools: next };
  });
}

function screenshotImages(value: unknown): ScreenshotImage[] {
  const out: ScreenshotImage[] = [];
  for (const item of list(obj(value)["images"])) {
    if (!isObject(item)) continue;
    const data = text(item["data"]);
    const mime = item["mime"];
    if (data === undefined || (mime !== "image/jpeg" && mime !== "image/png")) continue;
    out.push({ data, mime, label: text(item["label"]) ?? "" });
    if (out.length === SCREENSHOT_KEEP) break;
  }
  return out;
}

function answeredRow(row: ToolRow, kind: string, answer: ClientAnswer, deps: TranscriptDeps): ToolRow {
  const durationS = (deps.now() - row.startedAt) / 1000;
  if (answer.ok) {
    const next: ToolRow = {
      ...row,
      state: "done",
      summary: deps.callSummary(kind, answer.value),
      error: null,
      durationS,
    };
    if (kind === "browser.screenshot") next.images = screenshotImages(answer.value);
    const v = obj(answer.value);
    const id = text(v["id"]);
    if (kind === "cmd.start" && id !== undefined) next.background = { id, running: v["running"] === true };
    return next;
  }
  const err = obj(answer.error);
  const message = text(err["message"]);
  const error =
    err["kind"] === "refused" ? "Refused: " + (message ?? "") : message !== undefined ? message : "failed";
  return { ...row, state: "failed", summary: null, error, durationS };
}

// What a later call of the chat tells about a background command it started: a stop, or an end
// seen in its output.
function backgroundEnded(kind: string, answer: ClientAnswer): { id: string; state: JsonObject } | undefined {
  if (!answer.ok) return undefined;
  const v = obj(answer.value);
  const id = text(v["id"]);
  if (id === undefined) return undefined;
  if (kind === "cmd.stop") return { id, state: { running: false, stopped: v["stopped"] === true, exit_code: v["exit_code"] ?? null } };
  if (kind === "cmd.output" && v["running"] === false) return { id, state: { running: false, exit_code: v["exit_code"] ?? null } };
  return undefined;
}

/**
 * The rows that started background command `id` take its state once it no longer runs (from the
 * chat's own calls or the workspace panel's list): "bg-1 stopped", or "bg-1 ended · exit 0".
 */
function withBackground(state: TranscriptState, id: string, now: JsonObject, deps: TranscriptDeps): TranscriptState {
  if (now["running"] === true) return state;
  let changed = false;
  const messages = state.messages.map((m) => {
    if (!m.tools?.some((r) => r.background?.id === id && r.background.running)) return m;
    changed = true;
    const tools = m.tools.map((r) =>
      r.background?.id === id && r.background.running
        ? { ...r, summary: deps.callSummary("cmd.start", { id, ...now, running: false }), background: { id, running: false } }
        : r,
    );
    return { ...m, tools };
  });
  return changed ? { ...state, messages } : state;
}

function appendRow(m: ChatMessage, row: ToolRow, withPart: boolean): ChatMessage {
  const tools = [...(m.tools ?? []), row];
  const next: ChatMessage = { ...m, tools };
  if (withPart) next.parts = [...(m.parts ?? []), { kind: "tool", index: tools.length - 1 }];
  return next;
}

function appendStoredClientCall(m: ChatMessage, call: JsonObject, deps: TranscriptDeps): ChatMessage {
  const tool = text(call["tool"]) ?? "";
  const inputs = isObject(call["inputs"]) ? call["inputs"] : {};
  const ok = bool(call["ok"]);
  let error: string | null = null;
  if (ok === false) {
    const e = text(call["error"]);
    const outcome = text(call["outcome"]);
    error =
      outcome === "refused" ? "Refused: " + (e ?? "") : e !== undefined ? e : outcome !== undefined ? outcome : "failed";
  }
  const parentId = text(call["parent_call_id"]) ?? null;
  const row: ToolRow = {
    tool,
    kind: "client",
    state: ok === undefined ? "stopped" : ok ? "done" : "failed",
    inputs,
    startedAt: 0,
    durationS: num(call["duration_s"]) ?? null,
    label: deps.callLabel(tool, inputs),
    summary: text(call["summary"]) ?? null,
    error,
    parentId,
  };
  const callId = text(call["call_id"]);
  if (callId !== undefined) row.callId = callId;
  return appendRow(m, row, parentId === null);
}

/** Keeps no secret values of a call in the transcript: `values` becomes the list of their names. */
function withoutValues(args: JsonObject): JsonObject {
  if (!("values" in args)) return args;
  const { values, ...rest } = args;
  return { ...rest, keys: isObject(values) ? Object.keys(values) : [] };
}

function fileRef(v: JsonObject): FileRef {
  return {
    ...v,
    file_id: text(v["file_id"]) ?? "",
    name: text(v["name"]) ?? "",
    mime: text(v["mime"]) ?? "",
  };
}

function approvalOf(e: JsonObject): Approval {
  const a: Approval = {
    kind: text(e["kind"]) ?? "",
    text: text(e["text"]) ?? "",
    title: text(e["title"]) ?? "",
    app: text(e["app"]) ?? "",
    account: text(e["account"]) ?? "",
    fields: list(e["fields"]),
    body: text(e["body"]) ?? "",
  };
  const items = list(e["items"]);
  if (items.length > 0) a.items = items;
  return a;
}

function planOf(e: JsonObject): Plan {
  const p: Plan = {
    planId: text(e["plan_id"]) ?? "",
    title: text(e["title"]) ?? "",
    steps: list(e["steps"]),
  };
  const awaiting = text(e["awaiting"]);
  if (awaiting !== undefined) p.awaiting = awaiting;
  return p;
}

function modelOf(e: JsonObject): ModelInfo {
  const m: ModelInfo = { tier: text(e["tier"]) ?? "", reason: text(e["reason"]) ?? "" };
  const model = text(e["model"]);
  const note = text(e["note"]);
  if (model !== undefined) m.model = model;
  if (note !== undefined) m.note = note;
  return m;
}

function uiItemOf(e: JsonObject): UiItem {
  return {
    uiId: text(e["ui_id"]) ?? "",
    component: text(e["component"]) ?? "",
    status: text(e["status"]) ?? "",
    props: obj(e["props"]),
    reason: text(e["reason"]) ?? "",
  };
}

function todosOf(v: unknown): Todo[] {
  return list(v)
    .filter(isObject)
    .map((t) => ({ text: text(t["text"]) ?? "", status: text(t["status"]) ?? "pending" }));
}

function withTodos(state: TranscriptState, todos: Todo[]): TranscriptState {
  const { todos: _old, ...rest } = state;
  return todos.length > 0 ? { ...rest, todos } : rest;
}

/**
 * Settles the parts of a finished reply against its final text: the streamed pieces stay when the final
 * text adds nothing, a last piece that the final text extends (or that extends it) is replaced, and any
 * other final text is appended. Without tool parts the parts are dropped: the view then draws the rows
 * first and the whole content after them.
 */
export function withFinalText(
  parts: MessagePart[] | undefined,
  finalText: string,
): MessagePart[] | undefined {
  if (!parts || !parts.some((p) => p.kind === "tool")) return undefined;
  const t = finalText.trim();
  const streamed = parts
    .map((p) => (p.kind === "text" ? p.text : ""))
    .join("")
    .trim();
  if (t === "" || streamed.endsWith(t)) return parts;
  const last = parts[parts.length - 1];
  if (last && last.kind === "text") {
    const lt = last.text.trim();
    if (lt !== "" && (lt.startsWith(t) || t.startsWith(lt))) {
      return [...parts.slice(0, -1), { kind: "text", text: finalText }];
    }
  }
  return [...parts, { kind: "text", text: finalText }];
}

function withParts(m: ChatMessage, parts: MessagePart[] | undefined): ChatMessage {
  const { parts: _old, ...rest } = m;
  return parts ? { ...rest, parts } : rest;
}

function applyEvent(
  state: TranscriptState,
  event: TurnEventLike,
  deps: TranscriptDeps,
): TranscriptState {
  const lastMsg = state.messages[state.messages.length - 1];
  if (lastMsg && lastMsg.reconnecting) {
    const { reconnecting: _r, ...cleared } = lastMsg;
    state = { ...state, messages: [...state.messages.slice(0, -1), cleared] };
  }
  const e = event as JsonObject;
  switch (event.type) {
    case "turn_start": {
      const route = text(e["route"]);
      return withLastReply(state, (m) => {
        const { route: _old, ...rest } = m;
        return route !== undefined ? { ...rest, route } : rest;
      });
    }
    case "token": {
      const piece = text(e["text"]) ?? "";
      return withLastReply(state, (m) => {
        const parts = m.parts ?? [];
        const last = parts[parts.length - 1];
        const nextParts: MessagePart[] =
          last && last.kind === "text"
            ? [...parts.slice(0, -1), { kind: "text", text: last.text + piece }]
            : [...parts, { kind: "text", text: piece }];
        return { ...m, content: m.content + piece, parts: nextParts };
      });
    }
    case "tool_start":
      return withLastReply(state, (m) => {
        const parentId = text(e["parent_call_id"]) ?? null;
        const row: ToolRow = {
          tool: text(e["tool"]) ?? "",
          kind: text(e["kind"]) ?? "run",
          state: "running",
          inputs: obj(e["inputs"]),
          startedAt: deps.now(),
          summary: text(e["summary"]) ?? null,
          parentId,
        };
        const callId = text(e["call_id"]);
        if (callId !== undefined) row.callId = callId;
        const label = text(e["label"]);
        if (label !== undefined) row.label = label;
        const nested = parentId !== null && (m.tools ?? []).some((r) => r.callId === parentId);
        return appendRow(m, row, !nested);
      });
    case "client_call":
      return withLastReply(state, (m) => {
        const tools = m.tools ?? [];
        let parent: ToolRow | undefined;
        for (let i = tools.length - 1; i >= 0; i--) {
          const r = tools[i];
          if (r && r.kind === "agent" && r.state === "running") {
            parent = r;
            break;
          }
        }
        const kind = text(e["kind"]) ?? "";
        const args = obj(e["args"]);
        const row: ToolRow = {
          tool: kind,
          kind: "client",
          state: "running",
          inputs: withoutValues(args),
          startedAt: deps.now(),
          label: deps.callLabel(kind, args),
          summary: null,
          parentId: parent?.callId ?? null,
        };
        const callId = text(e["call_id"]);
        if (callId !== undefined) row.callId = callId;
        return appendRow(m, row, parent === undefined);
      });
    case "tool_progress":
      return withRow(state, text(e["call_id"]), text(e["tool"]), (row) => {
        const next = { ...row };
        const status = text(e["status"]);
        const step = text(e["step"]);
        const count = num(e["count"]);
        if (status !== undefined) next.status = status;
        if (step !== undefined) next.step = step;
        if (count !== undefined) next.count = count;
        return next;
      });
    case "tool_end":
      return withRow(state, text(e["call_id"]), text(e["tool"]), (row) => {
        const next: ToolRow = {
          ...row,
          state: e["ok"] === true ? "done" : "failed",
          kickoffId: text(e["kickoff_id"]) ?? null,
          durationS: num(e["duration_s"]) ?? null,
          runId: text(e["raw_result_id"]) ?? null,
          error: text(e["error"]) ?? null,
        };
        const output = text(e["output"]);
        if (output !== undefined) next.output = output;
        return next;
      });
    case "approval":
      return withLastReply(state, (m) => ({ ...m, approval: approvalOf(e) }));
    case "approval_outcome": {
      const answer = OUTCOME_ANSWERS[text(e["outcome"]) ?? ""];
      if (!answer) return state;
      const id = text(e["message_id"]);
      let target = -1;
      let lastCandidate = -1;
      state.messages.forEach((m, i) => {
        if (m.role !== "assistant" || !m.approval || m.status !== "done") return;
        lastCandidate = i;
        if (id !== undefined && m.serverId === id) target = i;
      });
      if (target < 0) target = lastCandidate;
      const m = state.messages[target];
      if (!m || !m.approval) return state;
      const messages = state.messages.slice();
      messages[target] = { ...m, approval: { ...m.approval, answer } };
      return { ...state, messages };
    }
    case "file_saved":
      return withLastReply(state, (m) => ({ ...m, outputs: [...(m.outputs ?? []), fileRef(e)] }));
    case "ui": {
      const item = uiItemOf(e);
      return withLastReply(state, (m) => {
        const ui = m.ui ?? [];
        const i = ui.findIndex((u) => u.uiId === item.uiId);
        const next = i >= 0 ? ui.map((u, j) => (j === i ? item : u)) : [...ui, item];
        return { ...m, ui: next };
      });
    }
    case "model":
      return withLastReply(state, (m) => ({ ...m, model: modelOf(e) }));
    case "todos":
      return withTodos(state, todosOf(e["todos"]));
    case "plan": {
      const n = state.messages.length;
      const last = state.messages[n - 1];
      if (!last || last.role !== "assistant") return state;
      const plan = planOf(e);
      const messages = state.messages.map((m, i) => {
        if (i === n - 1) return { ...m, plan };
        if (m.plan && m.plan.planId === plan.planId) {
          const { plan: _p, ...rest } = m;
          return rest;
        }
        return m;
      });
      return { ...state, messages };
    }
    case "message_done": {
      const next = withLastReply(state, (m) => {
        const content = text(e["content"]) ?? m.content;
        const { serverId: _s, ...base } = m;
        let done: ChatMessage = { ...base, content, status: "done" };
        const serverId = text(e["message_id"]);
        if (serverId !== undefined) done.serverId = serverId;
        if (isObject(e["metrics"])) done.metrics = e["metrics"];
        done = withParts(done, withFinalText(m.parts, content));
        const refs = list(e["file_refs"]).filter(isObject).map(fileRef);
        if (refs.length > 0) done.outputs = refs;
        if (e["stopped"] === true) {
          done.stopped = true;
          if (done.tools) {
            done.tools = done.tools.map((r) => (r.state === "running" ? { ...r, state: "stopped" } : r));
          }
        }
        return done;
      });
      return { ...next, busy: false };
    }
    case "error": {
      const message = text(e["message"]) ?? "";
      const retryable = e["retryable"] === true;
      return { ...withLastReply(state, (m) => breakOff(m, message, retryable)), busy: false };
    }
    default:
      return state;
  }
}

// Loading a stored chat.

function replayStoredCalls(
  stored: JsonObject,
  reduce: (s: TranscriptState, a: TranscriptAction) => TranscriptState,
): { tools: ToolRow[]; parts: MessagePart[] | undefined } {
  let s: TranscriptState = {
    busy: true,
    messages: [{ id: "", role: "assistant", content: "", status: "streaming" }],
  };
  const calls = list(stored["calls"]).filter(isObject);
  for (const item of list(stored["parts"])) {
    if (!isObject(item)) continue;
    if (typeof item["text"] === "string") {
      s = reduce(s, { type: "event", event: { type: "token", text: item["text"] } });
      continue;
    }
    const callId = text(item["call_id"]);
    if (callId === undefined) continue;
    const call = calls.find((c) => c["call_id"] === callId);
    if (!call) continue;
    if (call["kind"] === "client") {
      s = reduce(s, { type: "stored_client_call", call });
      continue;
    }
    const start: TurnEventLike = {
      type: "tool_start",
      call_id: callId,
      tool: call["tool"],
      inputs: isObject(call["inputs"]) ? call["inputs"] : {},
      kind: call["kind"],
      label: call["label"],
      summary: call["summary"],
      parent_call_id: call["parent_call_id"],
    };
    s = reduce(s, { type: "event", event: start });
    if (typeof call["ok"] === "boolean") {
      const end: TurnEventLike = {
        type: "tool_end",
        call_id: callId,
        tool: call["tool"],
        ok: call["ok"],
        kickoff_id: call["kickoff_id"] ?? null,
        duration_s: call["duration_s"] ?? 0,
        raw_result_id: call["run_id"] ?? null,
        output: call["output"],
        error: call["error"],
      };
      s = reduce(s, { type: "event", event: end });
    }
  }
  const m = s.messages[0];
  const tools = (m?.tools ?? []).map((r) =>
    r.state === "running" ? { ...r, state: "stopped" as const, startedAt: 0 } : r,
  );
  return { tools, parts: withFinalText(m?.parts, text(stored["content"]) ?? "") };
}

function loadStored(
  action: { messages: unknown[]; toolRuns?: unknown[]; todos?: unknown[] },
  deps: TranscriptDeps,
): TranscriptState {
  const stored = list(action.messages).filter(isObject);
  const runs = list(action.toolRuns).filter(isObject);
  // Rows rebuilt from history carry no live start time.
  const replay = createTranscriptReducer({ ...deps, now: () => 0 });

  const planKeeper = new Map<string, number>();
  stored.forEach((m, i) => {
    if (isObject(m["plan"])) planKeeper.set(text(m["plan"]["plan_id"]) ?? "", i);
  });

  const messages = stored.map((sm, i): ChatMessage => {
    const id = text(sm["id"]);
    const role = text(sm["role"]) ?? "assistant";
    // A message the Hub stored without an id still needs a key of its own in the thread.
    const m: ChatMessage = { id: id !== undefined ? "s-" + id : `s-#${i}`, role, content: text(sm["content"]) ?? "" };
    if (id !== undefined) m.serverId = id;
    if (sm["interrupted"] === true) {
      m.status = "interrupted";
      m.retryable = true;
    } else {
      m.status = "done";
    }
    const route = text(sm["route"]);
    if (route !== undefined) m.route = route;

    // Rows come from the stored calls; a message without any shows the Hub's stored runs instead.
    const rebuilt = list(sm["calls"]).length > 0 ? replayStoredCalls(sm, replay) : { tools: [], parts: undefined };
    let tools = rebuilt.tools;
    if (tools.length === 0) {
      tools = runs
        .filter((r) => id !== undefined && r["message_id"] === id)
        .map((r) => ({
          tool: text(r["tool"]) ?? "",
          kind: "run",
          state: r["ok"] === true ? ("done" as const) : ("failed" as const),
          inputs: {},
          startedAt: 0,
          summary: null,
          parentId: null,
          kickoffId: text(r["kickoff_id"]) ?? null,
          durationS: num(r["duration_s"]) ?? null,
          runId: text(r["id"]) ?? null,
        }));
    }
    if (tools.length > 0) m.tools = tools;
    if (rebuilt.parts && rebuilt.parts.length > 0) m.parts = rebuilt.parts;

    const refs = list(sm["file_refs"]).filter(isObject).map(fileRef);
    if (refs.length > 0) {
      if (role === "user") m.files = refs.map((r) => r.name);
      else m.outputs = refs;
    }
    const ui = list(sm["ui"]).filter(isObject).map(uiItemOf);
    if (ui.length > 0) m.ui = ui;
    if (isObject(sm["model"])) m.model = modelOf(sm["model"]);
    if (isObject(sm["approval"])) {
      const approval = approvalOf(sm["approval"]);
      const answer = OUTCOME_ANSWERS[text(sm["approval"]["outcome"]) ?? ""];
      if (answer) approval.answer = answer;
      else if (i !== stored.length - 1) approval.answer = "typed";
      m.approval = approval;
    }
    if (isObject(sm["plan"]) && planKeeper.get(text(sm["plan"]["plan_id"]) ?? "") === i) {
      m.plan = planOf(sm["plan"]);
    }
    return m;
  });

  const todos = todosOf(action.todos);
  const state: TranscriptState = { busy: false, messages };
  if (todos.length > 0) state.todos = todos;
  return state;
}
