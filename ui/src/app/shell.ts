// The application shell's operations: start-up, the chats (new, create, open, delete, refresh, leave),
// the attachment, sign-out and the turn flow's host. Views call these; they change the shell's store.

import { AppPreviews } from "../canvas/appPreviews";
import { CanvasFlows } from "../canvas/canvasFlows";
import { uploadRefusal } from "../constants";
import { errorText, isObject, list, obj, text, type JsonObject } from "../json";
import { createTranscriptReducer, defaultTranscriptDeps, type TranscriptAction, type TranscriptDeps } from "../transcript/transcript";
import { SentHashes } from "../chat/turnBody";
import type { LarkspurFolder } from "../calls/larkspurFolder";
import type { ClientCallRunner } from "../calls/runner";
import { TurnFlow, type TurnHost } from "../chat/turnFlow";
import type { ChatBackend } from "../ipc/chatBackend";
import type { ChatItem } from "../state/chatGroups";
import { chatTitle } from "../state/chatGroups";
import {
  chatAssistant,
  clearLocalCaches,
  folderOfChat,
  NO_FOLDER,
  readChatsCache,
  rememberChatFolder,
  sessionCheck,
  SIDEBAR_KEY,
  trackSync,
  writeChatsCache,
  writeKey,
  writeLaunchRecord,
  type AssistantLike,
  type ChatAssistant,
  type RecentFolder,
} from "../state/localState";
import { carryChatMode } from "../folders/folderFlows";
import { PanelFlows } from "./panelFlows";
import { initialShellState, type ShellState } from "../state/shellState";
import { asAccount, syncConnectionsAtStart } from "../kob/connections";
import { handleConnectLink, type ConnectLinkBridge } from "../kob/connectLinks";
import { Store, type StoreOptions } from "../state/store";

export interface ShellOptions {
  store?: StoreOptions;
  transcriptDeps?: TranscriptDeps;
  runner?: ClientCallRunner;
  larkspurFolder?: LarkspurFolder;
  /** Digests sent in full; one set for the life of the page. */
  sent?: SentHashes;
}

const pageSent = new SentHashes();

export class Shell implements TurnHost {
  readonly store: Store<ShellState>;
  readonly sent: SentHashes;
  readonly runner: ClientCallRunner | undefined;
  readonly larkspurFolder: LarkspurFolder | undefined;
  readonly turns: TurnFlow;
  readonly canvas: CanvasFlows;
  readonly panels: PanelFlows;
  private readonly reduce;
  private chatEpoch = 0;
  private started = false;
  private readonly previews = new AppPreviews();

  constructor(
    readonly backend: ChatBackend,
    options: ShellOptions = {},
  ) {
    this.store = new Store(initialShellState(), options.store);
    this.sent = options.sent ?? pageSent;
    this.runner = options.runner;
    this.larkspurFolder = options.larkspurFolder;
    this.reduce = createTranscriptReducer(options.transcriptDeps ?? defaultTranscriptDeps);
    this.turns = new TurnFlow(this);
    this.canvas = new CanvasFlows(this.store);
    this.panels = new PanelFlows(this);
  }

  private get state(): ShellState {
    return this.store.get();
  }

  epoch(): number {
    return this.chatEpoch;
  }

  dispatch(action: TranscriptAction): void {
    // Streamed pieces redraw once per frame; everything else at once.
    const streamed = (action.type === "event" && action.event.type === "token") || action.type === "client_output";
    this.store.set((s) => ({ transcript: this.reduce(s.transcript, action) }), { defer: streamed });
  }

  /** The chat's background commands as the workspace panel read them: their rows follow them. */
  backgroundListed(chatId: string, commands: readonly JsonObject[]): void {
    if (this.state.chatId !== chatId) return;
    for (const c of commands) {
      const id = text(c["id"]);
      if (id !== undefined && c["running"] === false) this.dispatch({ type: "background_state", id, state: c });
    }
  }

  mark(step: string): void {
    try {
      this.backend.launchMark?.(step);
    } catch {
      // a launch mark is only a log line
    }
  }

  // Start-up.

  async start(): Promise<void> {
    // A view mounted twice (strict mode) starts the window once.
    if (this.started) return;
    this.started = true;
    // With the launch record the chat shows at once, before the settings answer.
    if (this.state.phase.kind === "ready") void this.whenReady();
    try {
      const settings = await this.backend.loadSettings();
      const o = isObject(settings) ? settings : null;
      const hubUrl = text(o?.["hub_url"]) ?? null;
      if (o && o["has_token"] === true) {
        writeLaunchRecord(hubUrl);
        const wasReady = this.state.phase.kind === "ready";
        this.store.set({ hubUrl, phase: wasReady ? this.state.phase : { kind: "ready" } });
        if (!wasReady) void this.whenReady();
      } else {
        clearLocalCaches();
        this.store.set({ hubUrl, chats: [], phase: hubUrl ? { kind: "setup", hubUrl } : { kind: "setup" } });
      }
    } catch {
      this.store.set({ phase: { kind: "setup" } });
    }
  }

  /** The loads and marks of every entry into the ready phase. */
  async whenReady(): Promise<void> {
    this.mark("chat shown");
    void trackSync(() => this.refreshChats()).finally(() => this.mark("chats refreshed"));
    void trackSync(() => this.syncPlatform()).finally(() => this.mark("kob sync done"));
    this.connectLinkArrived();
    if (!this.previews.seeded) void this.seedPreviews();
    void this.refreshRecent();
    void this.readConsentNow();
    void this.loadAssistants();
    void this.panels.readNotices();
    await this.readMe();
  }

  private async syncPlatform(): Promise<void> {
    const { kobAccount, kobConnections, kobSaveConnections } = this.backend;
    if (!kobAccount || !kobConnections || !kobSaveConnections) return;
    await syncConnectionsAtStart({ kobAccount, kobConnections, kobSaveConnections });
  }

  /**
   * Takes the pending connect link, if any, and runs it, telling the connect banner. Runs once each time
   * the window becomes ready, and for each "connect-link" of the window (the view listens and calls it).
   */
  connectLinkArrived(): void {
    const b = this.backend;
    if (!b.takeConnectLink || !b.onConnectLink) return;
    const session = sessionCheck();
    const live = () => this.state.phase.kind === "ready" && session();
    if (!live()) return;
    void handleConnectLink(b as unknown as ConnectLinkBridge, (connectText) => this.store.set({ connectText }), live);
  }

  private async readMe(): Promise<void> {
    const session = sessionCheck();
    try {
      const me = obj(await this.backend.me());
      if (!session()) return;
      const modes = Array.isArray(me["permission_modes"])
        ? me["permission_modes"].filter((m): m is string => typeof m === "string")
        : undefined;
      this.store.set({
        freeOffered: modes?.includes("free") ?? false,
        allowedModes: modes,
        modesNote: text(me["modes_note"]) ?? "",
        skills: isObject(me["skills"]) ? me["skills"] : {},
      });
      if (obj(me["token"])["rotate"] === true) void this.backend.refreshToken().catch(() => undefined);
    } catch {
      if (session()) this.store.set({ freeOffered: false });
    }
  }

  readConsent(): void {
    void this.readConsentNow();
  }

  private async readConsentNow(): Promise<void> {
    const session = sessionCheck();
    try {
      const c = obj(await this.backend.consent());
      if (session()) this.store.set({ consentPending: c["accepted"] === false ? c : null });
    } catch {
      // the consent screen shows only when the Hub says so
    }
  }

  async loadAssistants(): Promise<void> {
    if (!this.backend.listAssistants) return;
    const session = sessionCheck();
    try {
      const answer = obj(await this.backend.listAssistants());
      if (session()) this.store.set({ assistants: list(answer["assistants"]).filter(isObject) });
    } catch {
      if (session()) this.store.set({ assistants: [] });
    }
  }

  async refreshRecent(): Promise<RecentFolder[]> {
    try {
      const recent = list(await this.backend.recentWorkspaces()).filter(
        (r): r is RecentFolder => isObject(r) && typeof r["id"] === "string",
      );
      this.store.set({ recent });
      return recent;
    } catch {
      return this.state.recent;
    }
  }

  // Chats.

  async refreshChats(): Promise<void> {
    const session = sessionCheck();
    try {
      const chats = await this.backend.listSessions();
      // A sign-out (or a missing token found at start) meanwhile: the list belongs to no one now,
      // even when a new sign-in has made the window ready again.
      if (!Array.isArray(chats) || this.state.phase.kind !== "ready" || !session()) return;
      writeChatsCache(chats);
      const items = chats.filter((c): c is ChatItem => isObject(c) && typeof c["id"] === "string");
      this.store.set({ chats: items, chatsUnreachable: false });
    } catch (e) {
      if (errorText(e).startsWith("unreachable")) this.store.set({ chatsUnreachable: true });
    }
  }

  /** Leaves the open chat: Fully free ends with it, and every waiting permission card is answered no. */
  leaveChat(): void {
    this.chatEpoch += 1;
    const s = this.state;
    if (s.freeChatId !== null) {
      const id = s.freeChatId;
      const mode = text(s.folderPermissions?.["mode"]) ?? s.modes[id] ?? "ask";
      this.store.set({ freeChatId: null });
      void this.backend.setFullyFree(id, false).catch(() => undefined);
      void this.backend.setSessionPermissions(id, mode).catch(() => undefined);
    }
    const asks = this.state.pendingAsks;
    this.store.set({ pendingAsks: [] });
    for (const a of asks) a.answer("no");
  }

  /** The user answered a permission card: the waiting call goes on, and the card leaves the dock. */
  answerAsk(ask: { id: number; answer: (a: "once" | "always" | "no") => void }, answer: "once" | "always" | "no"): void {
    this.store.set((s) => ({ pendingAsks: s.pendingAsks.filter((a) => a.id !== ask.id) }));
    ask.answer(answer);
  }

  newChat(): void {
    this.leaveChat();
    const { [""]: _t, ...tiers } = this.state.tiers;
    const { [""]: _m, ...modes } = this.state.modes;
    this.store.set({
      chatId: null,
      assistant: null,
      folder: NO_FOLDER,
      attachment: null,
      tiers,
      modes,
      error: null,
      filePreview: null,
      pageView: null,
      appPreview: null,
    });
    this.dispatch({ type: "reset" });
  }

  /** The id of the open chat, creating it on the Hub first when it is new. */
  async createChat(): Promise<string> {
    const s = this.state;
    if (s.chatId !== null) return s.chatId;
    const epoch = this.chatEpoch;
    const answer = await this.backend.createSession(s.assistant?.id);
    const id = typeof answer === "string" ? answer : text(obj(answer)["id"]);
    if (id === undefined || id === "") throw new Error("the Hub answered without a chat id");
    if (this.chatEpoch !== epoch) return id;
    this.store.set((st) => {
      const { [""]: tier, ...tiers } = st.tiers;
      const { [""]: mode, ...modes } = st.modes;
      return {
        chatId: id,
        tiers: tier === undefined ? tiers : { ...tiers, [id]: tier },
        modes: mode === undefined ? modes : { ...modes, [id]: mode },
      };
    });
    const open = this.state.folder.open;
    if (open) this.recordChatFolder(id, open);
    return id;
  }

  recordChatFolder(chatId: string, folder: { id: string; label: string } | null): void {
    rememberChatFolder(chatId, folder?.id ?? null);
    void this.backend
      .setSessionWorkspace(chatId, folder ? { id: folder.id, label: folder.label } : null)
      .catch(() => undefined);
  }

  async openChat(id: string): Promise<void> {
    if (this.state.chatId === id) return;
    this.leaveChat();
    const epoch = this.chatEpoch;
    const item = this.state.chats.find((c) => c.id === id);
    this.store.set({
      chatId: id,
      attachment: null,
      error: null,
      assistant: assistantFromItem(item?.assistant),
      folder: folderOfChat(id, this.state.recent, null),
      filePreview: null,
      pageView: null,
      appPreview: null,
    });
    this.dispatch({ type: "reset" });
    const recentLoad = this.refreshRecent();
    try {
      const session = obj(await this.backend.getSession(id));
      if (this.chatEpoch !== epoch) return;
      const load: TranscriptAction = { type: "load", messages: list(session["messages"]) };
      if (Array.isArray(session["tool_runs"])) load.toolRuns = session["tool_runs"];
      if (Array.isArray(session["todos"])) load.todos = session["todos"];
      this.store.set({ assistant: assistantFromItem(session["assistant"]) });
      this.dispatch(load);
      const recent = await recentLoad;
      if (this.chatEpoch !== epoch) return;
      const workspace = isObject(session["workspace"]) ? session["workspace"] : null;
      this.store.set({ folder: folderOfChat(id, recent, workspace) });
      const running = obj(session["running"]);
      const turnId = text(running["turn_id"]);
      if (turnId && this.backend.attachTurn) {
        void this.turns.follow(id, text(running["text"]) ?? "", turnId);
      }
    } catch (e) {
      if (this.chatEpoch === epoch) this.store.set({ error: `Couldn't open this chat: ${errorText(e)}` });
    }
  }

  private readonly deleting = new Set<string>();

  async deleteChat(id: string): Promise<void> {
    // A second press while the question is open asks nothing more.
    if (this.deleting.has(id)) return;
    this.deleting.add(id);
    try {
      await this.deleteChatOnce(id);
    } finally {
      this.deleting.delete(id);
    }
  }

  private async deleteChatOnce(id: string): Promise<void> {
    const item = this.state.chats.find((c) => c.id === id) ?? { id };
    const yes = await this.backend.confirm(`Delete "${chatTitle(item)}" and its files? This can't be undone.`);
    if (!yes) return;
    try {
      await this.backend.deleteSession(id);
    } catch (e) {
      this.store.set({ error: `Couldn't delete this chat: ${errorText(e)}` });
      return;
    }
    if (this.state.chatId === id) this.newChat();
    await this.refreshChats();
  }

  /** The assistant of a new chat, or none; its tier becomes the new chat's tier. */
  pickAssistant(a: AssistantLike | null): void {
    const { [""]: _t, ...tiers } = this.state.tiers;
    this.store.set({
      assistant: a ? chatAssistant(a) : null,
      tiers: a?.tier ? { ...tiers, "": a.tier } : tiers,
    });
  }

  setTier(tier: string): void {
    const key = this.state.chatId ?? "";
    this.store.set((s) => ({ tiers: { ...s.tiers, [key]: tier } }));
  }

  // Folder hand-offs from a turn's client calls. The folder flows themselves (pickers, imports) live
  // with the folder panel; a move the agent makes carries the chat's mode as opening a folder does.

  async folderSwitched(chatId: string, workspace: JsonObject, current: () => boolean): Promise<void> {
    const id = text(workspace["id"]);
    if (id === undefined) return;
    const moded = await carryChatMode(this.store, this.backend, id, workspace, chatId);
    const folder = { ...workspace, id, label: text(workspace["label"]) ?? "" } as RecentFolder;
    // The new mode concerns the window only where it shows that folder: a chat moved while another is
    // on screen leaves the on-screen chat's reads alone.
    if (current()) {
      this.store.set((s) => ({
        folder: { open: folder, missing: null },
        configVersion: moded ? s.configVersion + 1 : s.configVersion,
      }));
    } else if (moded && this.state.folder.open?.id === id) {
      this.store.set((s) => ({ configVersion: s.configVersion + 1 }));
    }
    this.recordChatFolder(chatId, folder);
    void this.refreshRecent();
  }

  /** Opens a folder for the open chat, with its mode; set by the window's folder flows. */
  folderOpener: ((path: string) => Promise<void>) | null = null;

  openWorkspacePanel(): void {
    this.panels.openWorkspace();
  }

  showPage(workspaceId: string, href: string): void {
    this.canvas.showPage(workspaceId, href);
  }

  showAppPreview(url: string): void {
    this.canvas.showAppPreview(url);
  }

  private seeding = false;

  // The app previews that exist when the window first reaches the Hub are never opened for a turn.
  // That is when it first becomes ready: before a sign-in there is no token to ask with. A failed
  // listing leaves the set unseeded, and no preview opens after a turn until a later one succeeds.
  private async seedPreviews(): Promise<void> {
    if (!this.backend.listPreviews || this.seeding) return;
    this.seeding = true;
    try {
      this.previews.seed(await this.backend.listPreviews());
    } catch {
      // previews only decorate
    } finally {
      this.seeding = false;
    }
  }

  async previewsAfterTurn(chatId: string, current: () => boolean): Promise<void> {
    if (!this.backend.listPreviews || !this.previews.seeded) return;
    try {
      const url = this.previews.afterTurn(await this.backend.listPreviews(), chatId);
      if (url !== undefined && current()) this.canvas.showAppPreview(url);
    } catch {
      // previews only decorate
    }
  }

  openImportedFolder(path: string): void {
    if (this.folderOpener) void this.folderOpener(path);
    else void this.refreshRecent();
  }

  // Attachment.

  async attachPath(path: string): Promise<void> {
    const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
    const refusal = uploadRefusal(name);
    if (refusal !== undefined) {
      this.store.set({ attachment: { name, state: "error", progress: 0, error: refusal } });
      return;
    }
    const attachment = { name, state: "uploading" as const, progress: 0 };
    this.store.set({ attachment });
    const still = () => {
      const a = this.state.attachment;
      return a !== null && a.name === name && a.state === "uploading";
    };
    try {
      const chatId = await this.createChat();
      const result = obj(
        await this.backend.uploadFile(chatId, path, (sent, total) => {
          if (still()) {
            this.store.set((s) => ({
              attachment: s.attachment && { ...s.attachment, progress: total === 0 ? 1 : sent / total },
            }));
          }
        }),
      );
      if (!still()) return;
      const ready = { name, state: "ready" as const, progress: 1, fileId: text(result["file_id"]) ?? "" };
      const chars = result["chars"];
      this.store.set((s) => ({
        attachment: typeof chars === "number" ? { ...ready, chars } : ready,
        filesVersion: s.filesVersion + 1,
      }));
    } catch (e) {
      if (still()) this.store.set({ attachment: { name, state: "error", progress: 0, error: errorText(e) } });
    }
  }

  async pickAttachment(): Promise<void> {
    const path = await this.backend.pickFile();
    if (path) await this.attachPath(path);
  }

  removeAttachment(): void {
    this.store.set({ attachment: null });
  }

  // Window.

  toggleSidebar(): void {
    const shown = !this.state.sidebarShown;
    this.store.set({ sidebarShown: shown });
    writeKey(SIDEBAR_KEY, shown ? "open" : "collapsed");
  }

  /**
   * Signs out on the native side. Sign-out can't wait for a running reply, so the reply is stopped on
   * the Hub first, while the token still works: its turn then waits on no call of this window. A stop
   * that fails doesn't hold the sign-out back.
   */
  async signOutOnHub(everywhere: boolean): Promise<undefined> {
    const s = this.state;
    if (s.transcript.busy && s.chatId !== null) await this.backend.stopTurn(s.chatId).catch(() => undefined);
    return await this.backend.signOut(everywhere);
  }

  /** The window's own steps after a sign-out. */
  signOut(): void {
    this.leaveChat();
    clearLocalCaches();
    const hubUrl = this.state.hubUrl;
    this.store.set({
      settingsOpen: false,
      mapOpen: false,
      connectText: null,
      folder: NO_FOLDER,
      consentPending: null,
      chatId: null,
      chats: [],
      // The organisation's skills, and the configuration resolved with them, were the account's.
      orgSkills: null,
      localConfig: null,
      phase: hubUrl ? { kind: "setup", hubUrl } : { kind: "setup" },
    });
    this.dispatch({ type: "reset" });
  }

  private async checkPlatformAccount(): Promise<void> {
    if (!this.backend.kobAccount) return;
    try {
      const account = asAccount(await this.backend.kobAccount());
      if (account && account.state !== "linked") this.store.set({ settingsOpen: true });
    } catch {
      // the account pane reads it again when the settings open
    }
  }

  /** The sign-in screen saved a Hub and token: the window becomes ready. */
  async settingsSaved(): Promise<void> {
    this.store.set({ settingsOpen: false });
    const wasReady = this.state.phase.kind === "ready";
    try {
      const settings = obj(await this.backend.loadSettings());
      const hubUrl = text(settings["hub_url"]) ?? null;
      this.store.set({ hubUrl });
      if (settings["has_token"] === true) writeLaunchRecord(hubUrl);
    } catch {
      // the window still becomes ready; the next start reads the settings again
    }
    this.store.set({ phase: { kind: "ready" }, chats: readChatsCache() as ChatItem[] });
    if (!wasReady) {
      // A first save with an account that isn't linked to the hosted platform shows the settings
      // once more, where the account is linked.
      void this.checkPlatformAccount();
      await this.whenReady();
    } else void this.loadAssistants();
  }
}

function assistantFromItem(a: unknown): ChatAssistant | null {
  if (!isObject(a) || typeof a["name"] !== "string") return null;
  return {
    id: text(a["id"]) ?? "",
    name: a["name"],
    emoji: text(a["emoji"]) ?? null,
    description: text(a["description"]) ?? null,
    version: a["version"] ?? null,
    tier: text(a["tier"]) ?? null,
    starters: list(a["starters"]),
    deleted: a["deleted"] === true,
  };
}
