// The agent's client calls of a chat: each runs once however often its event arrives, in the chat's
// order (consecutive read-only calls side by side, every other call after everything before it), with
// the user's permission where the native side asks for it, and each answer reaches the Hub once: alone,
// or with the rest of its round in one request.

import { errorText, isObject, list, obj, text, type JsonObject } from "../json";
import type { ChatBackend } from "../ipc/chatBackend";
import type { ClientAnswer } from "../transcript/transcript";
import { askOrAnswer, isAsk, type ClientCallAsk, type ClientCallAskInfo } from "./ask";
import { callSummary, FOLDERLESS_KINDS, NESTED_INSTRUCTION_KINDS, READ_ONLY_KINDS } from "./kinds";
import { POST_RETRY, tryWhileUnreachable, type RetryTiming } from "./retry";

/** The context a turn hands to the client-call runner with each call. */
export interface CallContext {
  workspaceId: string | null;
  sentInstructions: Set<string>;
  /** The chat follows a folder switch; the switch's answer goes to the Hub once this settles. */
  onSwitch: (workspace: JsonObject) => void | Promise<void>;
  onAsk: (call: JsonObject, ask: JsonObject) => Promise<"no" | "once" | "always">;
}

export interface ClientCallCallbacks {
  answer: (answer: ClientAnswer) => void;
  output: (text: string) => void;
  importedFolder: (path: string) => void;
}

/** Runs the agent's client calls of a chat; the chat's turn flow hands every `client_call` to it. */
export interface ClientCallRunner {
  forget(chatId: string): void;
  /** The turn's stream has ended: answers still held for an unfinished round go to the Hub now. */
  turnEnded?(chatId: string): void;
  handle(
    backend: ChatBackend,
    chatId: string,
    context: CallContext,
    event: JsonObject,
    callbacks: ClientCallCallbacks,
  ): void;
}

/** What the runner needs of the bridge and of the Hub's REST client. */
export interface RunnerBridge {
  runClientCall(
    workspaceId: string | null,
    sessionId: string,
    kind: string,
    args: object,
    onOutput?: (stream: "stdout" | "stderr", text: string) => void,
    dest?: string | null,
    consent?: string | null,
  ): Promise<unknown>;
  switchWorkspace(workspaceId: string | null, args: object): Promise<unknown>;
  nestedInstructions(workspaceId: string, kind: string, args: object): Promise<unknown>;
  chooseImportDest(name: string): Promise<string | null>;
  listFiles(sessionId: string): Promise<unknown>;
  clientResult(sessionId: string, record: object): Promise<unknown>;
  clientResults(sessionId: string, records: readonly object[]): Promise<unknown>;
}

export type AskAnswer = "no" | "once" | "always";

export interface RunnerOptions {
  retry?: RetryTiming;
  /** A round whose last call never comes is posted after this long without a new call of it. */
  roundQuietMs?: number;
  /** How many answered calls are remembered against a repeated event. */
  memory?: number;
  now?: () => number;
}

export const ROUND_QUIET_MS = 2_000;
const MEMORY = 1_000;
const MESSAGE_CHARS = 2_000;
const INSTRUCTIONS_ROOM = 15_000;
const ROOM_PER_FILE = 200;
const LEAST_PER_FILE = 300;
const FILES_KEPT = 3;

/** The record that goes to the Hub. */
export interface AnswerRecord extends JsonObject {
  call_id: string;
  kind: string;
  ok: boolean;
}

type Slot = { record: AnswerRecord; onAnswer: (a: ClientAnswer) => void } | null;

interface Run {
  round: number | null;
  gate: Promise<void>;
  tasks: Promise<void>[];
  slots: Slot[];
  closed: boolean;
  close: () => void;
  post: Promise<void>;
  quiet: ReturnType<typeof setTimeout> | undefined;
}

interface Queue {
  tail: Promise<void>;
  run: Run | null;
  counts: Map<number, number>;
}

export function makeCallContext(
  workspaceId: string | null,
  onSwitch?: (workspace: JsonObject) => void | Promise<void>,
  onAsk?: (call: JsonObject, ask: JsonObject) => Promise<AskAnswer>,
): CallContext {
  return {
    workspaceId,
    sentInstructions: new Set(),
    onSwitch: onSwitch ?? (() => undefined),
    onAsk: onAsk ?? (async () => "no"),
  };
}

const cut = (t: string) => t.slice(0, MESSAGE_CHARS);
const failed = (e: unknown): ClientAnswer => ({ ok: false, error: { kind: "failed", message: cut(errorText(e)) } });
const refused = (message: string): ClientAnswer => ({ ok: false, error: { kind: "refused", message } });

export const NOT_DELIVERED = "The answer didn't reach the Larkspur server: ";
const notDelivered = (why: string): ClientAnswer => ({
  ok: false,
  error: { kind: "failed", message: NOT_DELIVERED + why },
});

/** A command answer in the result form; anything else is a failure rather than a silent success. */
function asResult(answer: unknown): ClientAnswer {
  if (isObject(answer) && typeof answer["ok"] === "boolean") return answer as unknown as ClientAnswer;
  return failed("the call gave no answer Larkspur can read");
}

function declined(ask: ClientCallAskInfo): ClientAnswer {
  return refused(ask.reason === "secrets" && ask.declined ? ask.declined : "the user didn't allow it");
}

function roundOf(event: JsonObject): number | null {
  const round = event["round"];
  const calls = event["round_calls"];
  return typeof round === "number" && typeof calls === "number" ? round : null;
}

export class CallRunner implements ClientCallRunner {
  private readonly queues = new Map<string, Queue>();
  private readonly answered = new Map<string, Promise<void>>();
  private readonly retry: RetryTiming;
  private readonly quietMs: number;
  private readonly memory: number;
  private readonly now: () => number;

  constructor(
    private readonly bridge: RunnerBridge,
    options: RunnerOptions = {},
  ) {
    this.retry = options.retry ?? POST_RETRY;
    this.quietMs = options.roundQuietMs ?? ROUND_QUIET_MS;
    this.memory = options.memory ?? MEMORY;
    this.now = options.now ?? Date.now;
  }

  // The turn flow's entry. Its bridge argument is the chat's; the runner keeps the one it was made with,
  // which also reaches the Hub's client results.
  handle(_backend: unknown, chatId: string, context: CallContext, event: JsonObject, callbacks: ClientCallCallbacks): void {
    void this.handleClientCall(chatId, context, event, callbacks);
  }

  /** The work of one call event: finished when it ran and, outside a round, its answer was posted. */
  handleClientCall(
    chatId: string,
    context: CallContext,
    event: JsonObject,
    callbacks: ClientCallCallbacks,
  ): Promise<void> {
    const key = `${chatId}/${text(event["call_id"]) ?? ""}`;
    const known = this.answered.get(key);
    if (known) return known;
    const work = this.enqueue(chatId, context, event, guarded(callbacks));
    this.answered.set(key, work);
    for (const oldest of this.answered.keys()) {
      if (this.answered.size <= this.memory) break;
      this.answered.delete(oldest);
    }
    return work;
  }

  /** Forgets the chat's answered calls: a new turn may ask for the same call id again. */
  forget(chatId: string): void {
    const prefix = `${chatId}/`;
    for (const key of [...this.answered.keys()]) if (key.startsWith(prefix)) this.answered.delete(key);
  }

  /** The turn is over: a round still waiting for calls that will never come is posted now. */
  turnEnded(chatId: string): void {
    const q = this.queues.get(chatId);
    if (q?.run) this.closeRun(q);
  }

  private closeRun(q: Queue): void {
    const run = q.run;
    if (!run) return;
    q.run = null;
    if (run.quiet !== undefined) clearTimeout(run.quiet);
    run.closed = true;
    run.close();
  }

  private openRun(q: Queue, chatId: string, round: number | null): Run {
    let close = () => undefined as void;
    const closed = new Promise<void>((resolve) => (close = resolve));
    const run: Run = {
      round,
      gate: q.tail,
      tasks: [],
      slots: [],
      closed: false,
      close,
      post: Promise.resolve(),
      quiet: undefined,
    };
    if (round !== null) {
      run.post = closed.then(async () => {
        await Promise.all(run.tasks);
        await this.postBatch(chatId, run.slots);
      });
    }
    q.run = run;
    return run;
  }

  private enqueue(chatId: string, context: CallContext, event: JsonObject, callbacks: ClientCallCallbacks): Promise<void> {
    let q = this.queues.get(chatId);
    if (!q) {
      q = { tail: Promise.resolve(), run: null, counts: new Map() };
      this.queues.set(chatId, q);
    }
    const queue = q;
    const kind = text(event["kind"]) ?? "";
    const round = roundOf(event);
    let work: Promise<void>;

    if (READ_ONLY_KINDS.has(kind)) {
      let run = queue.run;
      if (!run || run.round !== round) {
        this.closeRun(queue);
        run = this.openRun(queue, chatId, round);
      }
      const open = run;
      const slot = run.slots.length;
      run.slots.push(null);
      work = run.gate.then(async () => {
        const result = await this.runOne(chatId, context, event, callbacks);
        const record = answerRecord(event, kind, result);
        if (open.round === null) await this.postOne(chatId, record, callbacks.answer);
        else open.slots[slot] = { record, onAnswer: callbacks.answer };
      });
      run.tasks.push(work);
      queue.tail = Promise.all([...run.tasks, run.post]).then(() => undefined);
      if (run.round !== null) {
        if (run.quiet !== undefined) clearTimeout(run.quiet);
        run.quiet = setTimeout(() => {
          if (queue.run === open) this.closeRun(queue);
        }, this.quietMs);
      }
    } else {
      this.closeRun(queue);
      work = queue.tail.then(async () => {
        const result = await this.runOne(chatId, context, event, callbacks);
        await this.postOne(chatId, answerRecord(event, kind, result), callbacks.answer);
      });
      queue.tail = work;
    }

    if (round !== null) {
      const seen = (queue.counts.get(round) ?? 0) + 1;
      if (seen >= (event["round_calls"] as number)) {
        queue.counts.delete(round);
        if (queue.run?.round === round) this.closeRun(queue);
      } else queue.counts.set(round, seen);
    }

    const left = queue.tail;
    void left.then(() => {
      const roundOpen = queue.run !== null && queue.run.round !== null;
      if (queue.tail === left && !roundOpen && queue.counts.size === 0 && this.queues.get(chatId) === queue) {
        this.queues.delete(chatId);
      }
    });
    return work;
  }

  /** Runs one call to its result; never fails. */
  private async runOne(
    chatId: string,
    context: CallContext,
    event: JsonObject,
    callbacks: ClientCallCallbacks,
  ): Promise<ClientAnswer> {
    const kind = text(event["kind"]) ?? "";
    const args = obj(event["args"]);
    let result: ClientAnswer;
    try {
      result = await this.resultOf(chatId, context, event, kind, args, callbacks);
    } catch (e) {
      result = failed(e);
    }
    callbacks.answer(result);
    return result;
  }

  private async resultOf(
    chatId: string,
    context: CallContext,
    event: JsonObject,
    kind: string,
    args: JsonObject,
    callbacks: ClientCallCallbacks,
  ): Promise<ClientAnswer> {
    const b = this.bridge;
    if (kind === "workspace.switch") {
      let answer: JsonObject;
      try {
        answer = obj(await b.switchWorkspace(context.workspaceId, args));
      } catch (e) {
        return failed(e);
      }
      const result = asResult(answer["answer"]);
      const workspace = answer["workspace"];
      if (result.ok && isObject(workspace) && typeof workspace["id"] === "string") {
        context.workspaceId = workspace["id"];
        context.sentInstructions.clear();
        try {
          await context.onSwitch(workspace);
        } catch {
          // the chat follows the folder on its next load
        }
      }
      return result;
    }
    if (context.workspaceId === null && !FOLDERLESS_KINDS.has(kind)) return refused("no folder is open in Larkspur");

    let dest: string | null = null;
    if (kind === "workspace.import") {
      const fileId = text(args["file_id"]) ?? "";
      const files = list(await b.listFiles(chatId).catch(() => [])).filter(isObject);
      const file = files.find((f) => f["file_id"] === fileId);
      const name = text(args["name"]) || text(file?.["name"]) || "project";
      dest = await b.chooseImportDest(name);
      if (!dest) return refused("the user didn't choose a folder to extract the zip into");
    }
    let result = await this.withPermission(chatId, context, event, kind, args, dest, callbacks);
    if (dest !== null && result.ok) callbacks.importedFolder(dest);
    if (result.ok && NESTED_INSTRUCTION_KINDS.has(kind)) result = await this.withInstructions(context, kind, args, result);
    return result;
  }

  private async withPermission(
    chatId: string,
    context: CallContext,
    event: JsonObject,
    kind: string,
    args: JsonObject,
    dest: string | null,
    callbacks: ClientCallCallbacks,
  ): Promise<ClientAnswer> {
    const invoke = async (consent: string | null): Promise<ClientAnswer | ClientCallAsk> => {
      const answer = askOrAnswer(
        await this.bridge.runClientCall(
          context.workspaceId ?? "",
          chatId,
          kind,
          args,
          (_stream, line) => callbacks.output(line),
          dest,
          consent,
        ),
      );
      return isAsk(answer) ? answer : asResult(answer);
    };
    const userSays = async (ask: ClientCallAskInfo): Promise<AskAnswer> => {
      try {
        return await context.onAsk(event, ask as unknown as JsonObject);
      } catch {
        return "no";
      }
    };

    let answer = await invoke(null);
    if (!isAsk(answer)) return answer;
    let ask = answer.ask;
    if (ask.for === "skill.version") {
      if ((await userSays(ask)) === "no") return declined(ask);
      answer = await invoke("version");
      if (!isAsk(answer)) return answer;
      if (answer.ask.for === "skill.version") return declined(answer.ask);
      ask = answer.ask;
    }
    const said = await userSays(ask);
    if (said === "no") return declined(ask);
    const again = await invoke(said === "once" ? "once" : ask.rule);
    return isAsk(again) ? declined(again.ask) : again;
  }

  private async withInstructions(
    context: CallContext,
    kind: string,
    args: JsonObject,
    result: ClientAnswer,
  ): Promise<ClientAnswer> {
    const value = result.value;
    if (!isObject(value) || "instructions" in value) return result;
    const lookup = kind === "fs.extract" ? { ...args, folder: value["folder"] } : args;
    const found = list(
      await this.bridge.nestedInstructions(context.workspaceId ?? "", kind, lookup).catch(() => []),
    ).filter(isObject);
    const files = found.filter((f) => !context.sentInstructions.has(text(f["path"]) ?? "")).slice(-FILES_KEPT);
    const n = files.length;
    if (n === 0) return result;
    const room = INSTRUCTIONS_ROOM - JSON.stringify(value).length - ROOM_PER_FILE * n;
    if (room < LEAST_PER_FILE * n) return result;
    const share = Math.floor(room / n);
    const instructions = files.map((f) => {
      const path = text(f["path"]) ?? "";
      context.sentInstructions.add(path);
      let body = text(f["text"]) ?? "";
      if (JSON.stringify(body).length <= share) return { path, text: body, cut: f["cut"] === true };
      while (body.length > 0 && JSON.stringify(body).length > share) {
        body = body.slice(0, Math.max(0, body.length - Math.max(100, Math.floor(body.length / 10))));
      }
      return { path, text: body, cut: true };
    });
    return { ...result, value: { ...value, instructions } };
  }

  private async postOne(chatId: string, record: AnswerRecord, onAnswer: (a: ClientAnswer) => void): Promise<void> {
    const tried = await tryWhileUnreachable(() => this.bridge.clientResult(chatId, record), this.retry, this.now);
    if (tried.ok) return;
    const why = errorText(tried.error);
    if (tried.repeated && why.includes("already answered")) return;
    onAnswer(notDelivered(why));
  }

  private async postBatch(chatId: string, slots: readonly Slot[]): Promise<void> {
    const filled = slots.filter((s): s is NonNullable<Slot> => s !== null);
    if (filled.length === 0) return;
    const tried = await tryWhileUnreachable(
      () => this.bridge.clientResults(chatId, filled.map((s) => s.record)),
      this.retry,
      this.now,
    );
    if (!tried.ok) {
      const why = errorText(tried.error);
      for (const s of filled) s.onAnswer(notDelivered(why));
      return;
    }
    const reply = Array.isArray(tried.value) ? tried.value : list(obj(tried.value)["results"]);
    for (const item of reply.filter(isObject)) {
      if (item["accepted"] === true) continue;
      const detail = text(item["detail"]);
      if (tried.repeated && detail?.includes("already answered")) continue;
      const slot = filled.find((s) => s.record.call_id === item["call_id"]);
      slot?.onAnswer(notDelivered(detail ?? String(item["status"])));
    }
  }
}

// A view's handler that throws must not break the chat's queue: the calls behind it still run.
function guarded(callbacks: ClientCallCallbacks): ClientCallCallbacks {
  const safe =
    <A extends unknown[]>(f: (...a: A) => void) =>
    (...a: A) => {
      try {
        f(...a);
      } catch {
        // the transcript misses this update; the Hub still gets the answer
      }
    };
  return { answer: safe(callbacks.answer), output: safe(callbacks.output), importedFolder: safe(callbacks.importedFolder) };
}

function answerRecord(event: JsonObject, kind: string, result: ClientAnswer): AnswerRecord {
  const record: AnswerRecord = { call_id: text(event["call_id"]) ?? "", kind, ...result };
  if (result.ok) {
    const summary = callSummary(kind, result.value);
    if (summary) record.summary = summary;
  }
  return record;
}
