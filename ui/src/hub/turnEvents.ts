// The events of one chat turn as they arrive on the `onEvent` channel of `send_turn` and
// `attach_turn`. The native side forwards the Hub's events unchanged and adds `reconnecting`
// and the "gone" `error` of its own. Types only: events are told apart by `type` alone, and a
// type not listed here is forwarded too (see `UnknownTurnEvent`).

/** A file the reply saved or refers to; further members are kept as they come. */
export interface FileRef {
  file_id: string;
  name: string;
  mime: string;
  [member: string]: unknown;
}

interface TurnEventBase {
  /** The chat's id; the front end does not rely on it. */
  session_id?: string;
}

export interface TurnStartEvent extends TurnEventBase {
  type: "turn_start";
  turn_id: string;
  route: string;
}

export interface TokenEvent extends TurnEventBase {
  type: "token";
  text: string;
}

export interface ToolStartEvent extends TurnEventBase {
  type: "tool_start";
  call_id: string;
  tool: string;
  inputs: Record<string, unknown>;
  /** "agent" marks a sub-agent; absent counts as "run". */
  kind?: string;
  label: string;
  summary: string;
  parent_call_id?: string;
}

export type ToolStep = "queued" | "thinking" | "searching" | "reading" | "writing";

export interface ToolProgressEvent extends TurnEventBase {
  type: "tool_progress";
  call_id: string;
  tool: string;
  status: string;
  step: ToolStep | string;
  count: number;
}

export interface ToolEndEvent extends TurnEventBase {
  type: "tool_end";
  call_id: string;
  tool: string;
  ok: boolean;
  kickoff_id: string | null;
  /** Seconds. */
  duration_s: number;
  raw_result_id: string | null;
  output: string;
  error: string;
}

export interface ClientCallEvent extends TurnEventBase {
  type: "client_call";
  call_id: string;
  /** A client-call kind such as "fs.read". */
  kind: string;
  args: Record<string, unknown>;
  /** The call belongs to a round only when both `round` and `round_calls` are numbers. */
  round?: number;
  round_calls?: number;
}

export interface ApprovalField {
  name: string;
  value: string;
}

export interface ApprovalItem {
  title: string;
  app: string;
  account: string;
  fields: ApprovalField[];
  body: string;
}

export interface ApprovalEvent extends TurnEventBase {
  type: "approval";
  /** "plan" is a plan to approve (its `fields` are the steps); anything else an outside action. */
  kind: string;
  text: string;
  title: string;
  app: string;
  account: string;
  fields?: ApprovalField[];
  /** Markdown. */
  body: string;
  items?: ApprovalItem[];
}

export type ApprovalOutcome = "approved" | "cancelled" | "answered" | "left_behind";

export interface ApprovalOutcomeEvent extends TurnEventBase {
  type: "approval_outcome";
  message_id: string;
  outcome: ApprovalOutcome;
}

export interface FileSavedEvent extends TurnEventBase {
  type: "file_saved";
  file_id: string;
  name: string;
  mime: string;
}

export type UiComponent = "chart" | "table" | "metrics" | "connect";

export interface UiEvent extends TurnEventBase {
  type: "ui";
  ui_id: string;
  component: UiComponent;
  /** "drawing", "invalid", or another word for ready. */
  status: string;
  props: Record<string, unknown>;
  reason: string;
}

export interface ModelEvent extends TurnEventBase {
  type: "model";
  tier: string;
  reason: string;
  model?: string;
  note?: string;
}

export type TodoStatus = "pending" | "in_progress" | "done";

export interface TodosEvent extends TurnEventBase {
  type: "todos";
  todos: { text: string; status: TodoStatus }[];
}

export type PlanStepStatus = "pending" | "running" | "done" | "failed" | "waiting" | "skipped";

export interface PlanStep {
  title: string;
  status: PlanStepStatus;
  note?: string;
}

export interface PlanEvent extends TurnEventBase {
  type: "plan";
  plan_id: string;
  title: string;
  steps: PlanStep[];
  awaiting?: "confirm" | "retry";
}

/** Each member may be absent; the times are milliseconds. */
export interface TurnMetrics {
  route?: string;
  route_fallback?: boolean;
  /** From 0 to 1. */
  route_confidence?: number;
  router_ms?: number;
  ttft_ms?: number;
  kob_ms?: number;
  total_ms?: number;
}

/** The reply is complete; ends the turn. */
export interface MessageDoneEvent extends TurnEventBase {
  type: "message_done";
  message_id: string;
  /** The whole text, replacing what was streamed. */
  content: string;
  metrics: TurnMetrics;
  file_refs: FileRef[];
  stopped: boolean;
}

/** The turn failed; ends the turn. `kind` "gone": the Hub no longer has the turn. */
export interface ErrorEvent extends TurnEventBase {
  type: "error";
  message: string;
  retryable?: boolean;
  kind?: string;
}

/** Sent by the native side before each pause while it resumes a broken stream. */
export interface ReconnectingEvent extends TurnEventBase {
  type: "reconnecting";
  /** 1 for the first reconnect. */
  attempt: number;
}

export type KnownTurnEvent =
  | TurnStartEvent
  | TokenEvent
  | ToolStartEvent
  | ToolProgressEvent
  | ToolEndEvent
  | ClientCallEvent
  | ApprovalEvent
  | ApprovalOutcomeEvent
  | FileSavedEvent
  | UiEvent
  | ModelEvent
  | TodosEvent
  | PlanEvent
  | MessageDoneEvent
  | ErrorEvent
  | ReconnectingEvent;

export type TurnEventType = KnownTurnEvent["type"];

/** Any other type is forwarded by the native side and ignored by the front end. */
export interface UnknownTurnEvent extends TurnEventBase {
  type: string;
  [member: string]: unknown;
}

// What the channel carries. Narrow a `KnownTurnEvent` by `type`; the wider union only says that
// other types may arrive.
export type TurnEvent = KnownTurnEvent | UnknownTurnEvent;

/** The events after which a turn has ended. */
export type TurnEndingEvent = MessageDoneEvent | ErrorEvent;
