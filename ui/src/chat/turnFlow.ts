// The road of one chat turn: the body and its extras, send_turn (or following a running turn) with its
// event channel, the events into the transcript, and the work after the turn. Every step that waits
// checks afterwards that the turn's chat is still the open one: a turn's events and end are dropped once
// the user has moved to another chat, so they can never land in the wrong transcript.

import { fitAnyMode, MODEL_TIERS, localTimeZone } from "../constants";
import type { ChatBackend } from "../ipc/chatBackend";
import type { ShellState } from "../state/shellState";
import type { Store } from "../state/store";
import { errorText, isObject, list, obj, text, type JsonObject } from "../json";
import { pageLinksIn } from "../markdown/links";
import type { ClientAnswer, TranscriptAction, TurnEventLike } from "../transcript/transcript";
import { lastUserText } from "../transcript/transcript";
import { CHANGING_KINDS } from "../calls/kinds";
import type { LarkspurFolder } from "../calls/larkspurFolder";
import type { CallContext, ClientCallRunner } from "../calls/runner";
import {
  buildTurnBody,
  instructionsExtras,
  invokedHandle,
  localExtras,
  needsResend,
  type SentHashes,
  type SkillText,
  type TurnExtras,
} from "./turnBody";

export interface TurnHost {
  readonly backend: ChatBackend;
  readonly store: Store<ShellState>;
  readonly sent: SentHashes;
  readonly runner?: ClientCallRunner | undefined;
  readonly larkspurFolder?: LarkspurFolder | undefined;
  /** Changes whenever the open chat is left; a turn keeps the value it started with. */
  epoch(): number;
  dispatch(action: TranscriptAction): void;
  createChat(): Promise<string>;
  refreshChats(): Promise<void>;
  readConsent(): void;
  /** The agent moved the chat to another folder; the switch's answer waits until this settles. */
  folderSwitched(chatId: string, workspace: JsonObject, current: () => boolean): Promise<void>;
  openImportedFolder(path: string): void;
  /** Opens a page of the folder, or a running app, in the canvas panels. */
  showPage(workspaceId: string, href: string): void;
  showAppPreview(url: string): void;
  /** After a turn: an app preview the turn started opens while `current()` (the turn's chat is open). */
  previewsAfterTurn(chatId: string, current: () => boolean): Promise<void>;
}


const LOCAL_APP_URL = /^http:\/\/(localhost|127\.0\.0\.1):\d{1,5}\/?$/;

/** The local app a `cmd.run` answer previews, when it names one on this computer. */
export function localAppUrl(kind: string, answer: ClientAnswer): string | undefined {
  if (kind !== "cmd.run" || !answer.ok) return undefined;
  for (const p of list(obj(answer.value)["preview"])) {
    const url = isObject(p) ? text(p["url"]) : undefined;
    if (url !== undefined && LOCAL_APP_URL.test(url)) return url;
  }
  return undefined;
}

/** The sentence shown when a send fails because of skills, or undefined for any other failure. */
export function skillRefusal(error: string): string | undefined {
  if (error.startsWith("skills_unsupported")) {
    return "This skill needs the Larkspur server updated before it can run: nothing was sent.";
  }
  if (error.startsWith("policy_skill_source")) {
    const colon = error.indexOf(":");
    const rest = colon < 0 ? "" : error.slice(colon + 1).trim();
    const lead = rest === "" ? "Your organization turned these skills off" : rest[0]?.toUpperCase() + rest.slice(1);
    return `${lead}: nothing was sent.`;
  }
  return undefined;
}

const TIER_NAMES: readonly string[] = MODEL_TIERS.map((t) => t.tier);

interface TurnRequest {
  chatId: string;
  text: string;
  fileId: string | null;
  retry: boolean;
  names: string[] | null;
  reply: string | null;
  plan: boolean;
  approveItems: number[] | null;
  followTurnId: string | null;
}

type SavedFile = { file_id: string; name: string; mime: string };

export class TurnFlow {
  private localIds = 0;

  constructor(private readonly host: TurnHost) {}

  private get state(): ShellState {
    return this.host.store.get();
  }

  private nextLocalId(): string {
    this.localIds += 1;
    return String(this.localIds);
  }

  /** Dispatches only while the turn's chat is still the open one. */
  private dispatchFor(epoch: number, action: TranscriptAction): void {
    if (this.host.epoch() === epoch) this.host.dispatch(action);
  }

  private afterTurn(): void {
    void this.host.refreshChats();
    this.host.store.set((s) => ({ filesVersion: s.filesVersion + 1 }));
  }

  async send(messageText: string, planOverride?: boolean): Promise<void> {
    const host = this.host;
    const s = this.state;
    // One click, one turn: a second click that arrives before the view redrew finds the reply running.
    if (s.transcript.busy) return;
    const epoch = host.epoch();
    const attachment = s.attachment && s.attachment.state === "ready" ? s.attachment : null;
    const send: TranscriptAction = { type: "send", id: this.nextLocalId(), text: messageText };
    if (attachment) send.files = [attachment.name];
    host.dispatch(send);
    const plan = planOverride ?? s.planFirst;
    host.store.set({ draft: "", attachment: null, planFirst: false });

    try {
      const chatId = await host.createChat();
      const offer = host.larkspurFolder ? await host.larkspurFolder.offer(messageText) : { names: [], path: null };
      let fileId = attachment?.fileId ?? null;
      if (!attachment && offer.path) {
        const path = offer.path;
        this.dispatchFor(epoch, { type: "attached", files: [path.slice(path.lastIndexOf("/") + 1)] });
        try {
          fileId = text(obj(await host.backend.workspaceUpload(chatId, path, () => undefined))["file_id"]) ?? null;
        } catch (e) {
          this.dispatchFor(epoch, {
            type: "failed",
            message: `Couldn't attach ${path} from your Larkspur folder: ${errorText(e)}`,
          });
          return;
        }
      }
      await this.runTurn(
        {
          chatId,
          text: messageText,
          fileId,
          retry: false,
          names: offer.names.length > 0 ? offer.names : null,
          reply: null,
          plan,
          approveItems: null,
          followTurnId: null,
        },
        epoch,
      );
      if (host.epoch() === epoch) host.store.set({ offline: false });
      this.dispatchFor(epoch, { type: "ended" });
    } catch (e) {
      const t = errorText(e);
      const refusal = skillRefusal(t);
      const keep = t.startsWith("unreachable") || refusal !== undefined || t.startsWith("consent_required");
      if (keep) {
        if (host.epoch() !== epoch) return;
        host.dispatch({ type: "unsent" });
        host.store.set({ draft: messageText, attachment });
        if (t.startsWith("unreachable")) host.store.set({ offline: true });
        else if (refusal !== undefined) host.store.set({ error: refusal });
        else host.readConsent();
        return;
      }
      this.dispatchFor(epoch, { type: "failed", message: t });
    }
    this.afterTurn();
  }

  async retry(): Promise<void> {
    const s = this.state;
    const last = lastUserText(s.transcript);
    if (!s.chatId || last === undefined || s.transcript.busy) return;
    await this.again({ type: "retry", id: this.nextLocalId() }, s.chatId, last, { retry: true });
  }

  async planReply(reply: string, replyText: string, approveItems?: number[] | null): Promise<void> {
    const s = this.state;
    if (!s.chatId || s.transcript.busy) return;
    await this.again({ type: "send", id: this.nextLocalId(), text: replyText, reply }, s.chatId, replyText, {
      reply,
      approveItems: approveItems ?? null,
    });
  }

  private async again(
    first: TranscriptAction,
    chatId: string,
    turnText: string,
    opts: { retry?: boolean; reply?: string; approveItems?: number[] | null },
  ): Promise<void> {
    const host = this.host;
    const epoch = host.epoch();
    host.dispatch(first);
    try {
      await this.runTurn(
        {
          chatId,
          text: turnText,
          fileId: null,
          retry: opts.retry ?? false,
          names: null,
          reply: opts.reply ?? null,
          plan: false,
          approveItems: opts.approveItems ?? null,
          followTurnId: null,
        },
        epoch,
      );
      if (host.epoch() === epoch) host.store.set({ offline: false });
      this.dispatchFor(epoch, { type: "ended" });
    } catch (e) {
      const t = errorText(e);
      if (host.epoch() === epoch && t.startsWith("unreachable")) host.store.set({ offline: true });
      this.dispatchFor(epoch, { type: "failed", message: t });
    }
    this.afterTurn();
  }

  async stop(): Promise<void> {
    const s = this.state;
    if (!s.chatId || s.stopping) return;
    this.host.store.set({ stopping: true });
    try {
      await this.host.backend.stopTurn(s.chatId);
    } catch (e) {
      this.host.store.set({ error: `Couldn't stop the reply: ${errorText(e)}` });
    } finally {
      this.host.store.set({ stopping: false });
    }
  }

  /** Follows a turn that is still running on the Hub, from its first event. */
  async follow(chatId: string, runningText: string, turnId: string): Promise<void> {
    const host = this.host;
    const epoch = host.epoch();
    host.dispatch({ type: "send", id: this.nextLocalId(), text: runningText });
    try {
      await this.runTurn(
        {
          chatId,
          text: runningText,
          fileId: null,
          retry: false,
          names: null,
          reply: null,
          plan: false,
          approveItems: null,
          followTurnId: turnId,
        },
        epoch,
      );
      this.dispatchFor(epoch, { type: "ended" });
    } catch (e) {
      this.dispatchFor(epoch, { type: "failed", message: errorText(e) });
    }
  }

  private async runTurn(req: TurnRequest, epoch: number): Promise<void> {
    const host = this.host;
    const b = host.backend;
    const following = req.followTurnId !== null;
    const current = () => host.epoch() === epoch;
    if (!following) host.runner?.forget(req.chatId);

    const folder = this.state.folder.open;
    const context: CallContext = {
      workspaceId: folder?.id ?? null,
      sentInstructions: new Set(),
      onSwitch: (workspace) => host.folderSwitched(req.chatId, workspace, current),
      onAsk: (call, ask) =>
        new Promise((resolve) => {
          host.store.set((s) => ({
            pendingAsks: [
              ...s.pendingAsks,
              { id: nextAskId(), chatId: req.chatId, call, ask, answer: resolve },
            ],
          }));
        }),
    };

    let instructions: { path: string; text: string; cut: boolean } | null = null;
    let permissions: JsonObject | null = null;
    if (folder) {
      instructions = readInstructions(await b.workspaceInstructions(folder.id).catch(() => null));
      const p = await b.permissions(folder.id, req.chatId).catch(() => null);
      permissions = isObject(p) ? p : null;
    }
    const recent = list(await b.recentWorkspaces().catch(() => []));
    const ie = await instructionsExtras(host.sent, instructions, recent);

    const s = this.state;
    const local = s.skills.local === true;
    const config = s.localConfig;
    let skillText: SkillText | null = null;
    if (local && isObject(config) && !following) {
      const handle = invokedHandle(req.text);
      const skill = list(config["skills"]).find(
        (k) => isObject(k) && k["handle"] === handle && (k["source"] === "project" || k["source"] === "user"),
      );
      if (handle !== undefined && skill !== undefined) {
        skillText = readSkillText(await b.localSkillText(folder?.id ?? null, handle), handle);
      }
    }
    const le = await localExtras(host.sent, local, config, skillText);

    const chatKey = req.chatId;
    let mode: string;
    if (s.freeChatId !== null && s.freeChatId === req.chatId) mode = "free";
    else {
      const wanted = text(permissions?.["mode"]) ?? s.modes[chatKey] ?? "ask";
      mode = fitAnyMode(wanted, s.allowedModes);
    }
    const extras: TurnExtras = {
      ...ie.extras,
      ...le.extras,
      permissions: { mode, sandbox: permissions?.["sandbox"] === true },
      tier: this.tierFor(chatKey),
    };
    if (req.approveItems && req.approveItems.length > 0) extras.approve_items = req.approveItems;
    const resend: TurnExtras = { ...extras, ...ie.resend, ...le.resend };

    let gone = false;
    const saved: SavedFile[] = [];
    const onEvent = (raw: unknown): void => {
      if (!current() || !isObject(raw) || typeof raw["type"] !== "string") return;
      const event = raw as TurnEventLike;
      if (event.type === "reconnecting") {
        host.dispatch({ type: "reconnecting" });
        return;
      }
      host.dispatch({ type: "event", event });
      switch (event.type) {
        case "error":
          if (event["kind"] === "gone") gone = true;
          break;
        case "file_saved":
          saved.push(savedFile(event));
          break;
        case "message_done": {
          for (const r of list(event["file_refs"])) if (isObject(r)) saved.push(savedFile(r));
          const page = pageLinksIn(text(event["content"]) ?? "").at(-1);
          if (page !== undefined && context.workspaceId && event["stopped"] !== true) {
            host.showPage(context.workspaceId, page);
          }
          break;
        }
        case "client_call":
          this.handOver(req.chatId, context, event, epoch);
          break;
      }
    };

    const sendWith = (x: TurnExtras) =>
      b.sendTurn(
        req.chatId,
        buildTurnBody({
          text: req.text,
          fileId: req.fileId,
          retry: req.retry,
          workspace: req.names,
          reply: req.reply,
          timeZone: localTimeZone() ?? null,
          openWorkspace: folder ? { id: folder.id, label: folder.label } : null,
          plan: req.plan,
          extras: x,
        }),
        onEvent,
      );

    try {
      if (following && b.attachTurn && req.followTurnId) {
        await b.attachTurn(req.chatId, req.followTurnId, onEvent);
      } else {
        try {
          await sendWith(extras);
        } catch (e) {
          if (!needsResend(errorText(e))) throw e;
          await sendWith(resend);
        }
      }
      if (gone && current()) {
        const session = obj(await b.getSession(req.chatId));
        if (current()) {
          const load: TranscriptAction = { type: "load", messages: list(session["messages"]) };
          if (Array.isArray(session["tool_runs"])) load.toolRuns = session["tool_runs"];
          if (Array.isArray(session["todos"])) load.todos = session["todos"];
          host.dispatch(load);
        }
      }
    } finally {
      host.runner?.turnEnded?.(req.chatId);
      await this.filesAfterTurn(req.chatId, saved);
      await host.previewsAfterTurn(req.chatId, current);
    }
  }

  private tierFor(chatKey: string): string {
    const s = this.state;
    const chosen = s.tiers[chatKey];
    if (chosen !== undefined) return chosen;
    const settings = isObject(s.localConfig) ? obj(s.localConfig["settings"]) : {};
    const configured = text(settings["model_tier"]);
    if (s.assistant || configured === undefined || !TIER_NAMES.includes(configured)) return "auto";
    return configured;
  }

  private handOver(chatId: string, context: CallContext, event: TurnEventLike, epoch: number): void {
    const host = this.host;
    const runner = host.runner;
    if (!runner) return;
    const callId = text(event["call_id"]);
    const kind = text(event["kind"]) ?? "";
    runner.handle(host.backend, chatId, context, event, {
      answer: (answer) => {
        const a: TranscriptAction = { type: "client_answer", kind, answer };
        if (callId !== undefined) a.callId = callId;
        this.dispatchFor(epoch, a);
        if (CHANGING_KINDS.has(kind)) host.store.set((s) => ({ configVersion: s.configVersion + 1 }));
        const url = localAppUrl(kind, answer);
        if (url !== undefined && host.epoch() === epoch) host.showAppPreview(url);
      },
      output: (t) => {
        const a: TranscriptAction = { type: "client_output", kind, text: t };
        if (callId !== undefined) a.callId = callId;
        this.dispatchFor(epoch, a);
      },
      importedFolder: (path) => host.openImportedFolder(path),
    });
  }

  private async filesAfterTurn(chatId: string, saved: SavedFile[]): Promise<void> {
    const folder = this.host.larkspurFolder;
    if (!folder || saved.length === 0) return;
    try {
      if ((await folder.saveTurnFiles(chatId, saved)) > 0) {
        this.host.store.set((s) => ({ filesVersion: s.filesVersion + 1 }));
      }
    } catch {
      // saving to the Larkspur folder is a convenience; the files stay on the Hub
    }
  }
}

let askIds = 0;
function nextAskId(): number {
  askIds += 1;
  return askIds;
}

function readInstructions(v: unknown): { path: string; text: string; cut: boolean } | null {
  if (!isObject(v) || typeof v["text"] !== "string") return null;
  return { path: text(v["path"]) ?? "", text: v["text"], cut: v["cut"] === true };
}

function readSkillText(v: unknown, handle: string): SkillText {
  const o = obj(v);
  return {
    handle: text(o["handle"]) ?? handle,
    source: text(o["source"]) ?? "",
    text: text(o["text"]) ?? "",
    cut: o["cut"] === true,
    files: list(o["files"]),
  };
}

function savedFile(e: JsonObject): SavedFile {
  return { file_id: text(e["file_id"]) ?? "", name: text(e["name"]) ?? "", mime: text(e["mime"]) ?? "" };
}
