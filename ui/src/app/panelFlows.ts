// The shell's panels and banners beyond the chat: which right-hand panel shows, the settings screen and
// the map, the schedules notices, Stop all, and the project instructions of the open folder.

import { hubSentence, stopStateText, userStopResumable } from "../activity/activity";
import type { CanvasFlows } from "../canvas/canvasFlows";
import { errorText, isObject, list, num, obj, text, type JsonObject } from "../json";
import type { ChatBackend } from "../ipc/chatBackend";
import { leaveWaits } from "../state/leaving";
import { sessionCheck, trackSync } from "../state/localState";
import type { ShellState } from "../state/shellState";
import type { Store } from "../state/store";

export interface PanelHost {
  readonly store: Store<ShellState>;
  readonly backend: ChatBackend;
  readonly canvas: Pick<CanvasFlows, "closeAll">;
  newChat(): void;
  openChat(id: string): Promise<void>;
  loadAssistants(): Promise<void>;
}

export interface Notice {
  id: number;
  text: string;
}

/** The schedules banner's text for its notices, the Hub's times in them in the user's time zone. */
export function noticesText(notices: readonly Notice[], now?: Date, locale?: string): string {
  const texts = notices.map((n) => hubSentence(n.text, now, locale));
  if (texts.length === 1) return texts[0] ?? "";
  return `${texts.length} things about your schedules: ${texts.join(" · ")}`;
}

/** Whether the Stop all banner offers Resume, and for which scope. */
export function bannerResume(state: unknown): "user" | "org" | null {
  if (userStopResumable(state)) return "user";
  const s = obj(state);
  return s["org"] !== null && s["org"] !== undefined && s["org_admin"] === true ? "org" : null;
}

// The errors the error banner holds about Stop all itself: "Stop all wasn't on." and a failed switch.
const STOP_ALL_ERROR = /^(Stop all wasn't on\.$|Couldn't (stop|resume): )/;

/**
 * The Stop all state's change to `next`: an error about the state it was in goes with it, so the
 * banner never says Stop all wasn't on above the banner that says it is.
 */
function stopStateChange(s: Pick<ShellState, "stopState" | "error">, next: JsonObject | null): Partial<ShellState> {
  const changed = stopStateText(next) !== stopStateText(s.stopState);
  return { stopState: next, ...(changed && s.error !== null && STOP_ALL_ERROR.test(s.error) ? { error: null } : {}) };
}

export class PanelFlows {
  private instructionsAsked = 0;

  constructor(private readonly host: PanelHost) {}

  private get s(): ShellState {
    return this.host.store.get();
  }

  private set(patch: Partial<ShellState>): void {
    this.host.store.set(patch);
  }

  /** The top bar's folder control: the workspace panel opens or closes (the canvas and files panels give way). */
  toggleWorkspace(): void {
    this.set({ ...this.host.canvas.closeAll(), workspaceOpen: !this.s.workspaceOpen });
  }

  openWorkspace(): void {
    this.set({ ...this.host.canvas.closeAll(), workspaceOpen: true });
  }

  hideWorkspace(): void {
    this.set({ workspaceOpen: false });
  }

  /** The Activity control: closes the panel while it shows, else opens it above the others. */
  toggleActivity(shown: boolean): void {
    if (shown) this.set({ activityOpen: false });
    else this.openActivity();
  }

  openActivity(): void {
    this.set({ ...this.host.canvas.closeAll(), workspaceOpen: false, activityOpen: true });
  }

  closeActivity(): void {
    this.set({ activityOpen: false });
  }

  openSettings(section?: string): void {
    this.set({ settingsOpen: true, settingsSection: section });
  }

  closeSettings(): void {
    this.set({ settingsOpen: false, settingsSection: undefined });
    void this.host.loadAssistants();
  }

  toggleMap(): void {
    this.set({ mapOpen: !this.s.mapOpen });
  }

  closeMap(): void {
    this.set({ mapOpen: false });
  }

  // The ways out of the open chat. Each is closed while a reply runs (its control shows why): the
  // turn's next client call would otherwise be left for nobody to run.

  /** Why the open chat can't be left now, or null. */
  leaveWaits(): string | null {
    return leaveWaits(this.s.transcript.busy);
  }

  /** The sidebar's and the top bar's New chat. */
  newChat(): void {
    if (this.leaveWaits() !== null) return;
    this.closeMap();
    this.host.newChat();
  }

  /** A chat of the sidebar or of an activity item. */
  openChat(id: string): void {
    if (this.leaveWaits() !== null) return;
    this.closeMap();
    void this.host.openChat(id);
  }

  /** The map's "Ask Larkspur": a new chat with a draft about the automation. */
  askAbout(name: string): void {
    if (this.leaveWaits() !== null) return;
    this.closeMap();
    this.host.newChat();
    this.set({ draft: `About the automation "${name}": ` });
  }

  // Notices and Stop all.

  async readNotices(): Promise<void> {
    if (!this.host.backend.notices) return;
    const session = sessionCheck();
    await trackSync(async () => {
      try {
        const answer = obj(await this.host.backend.notices?.());
        if (!session()) return;
        const notices = list(answer["notices"])
          .filter(isObject)
          .map((n) => ({ id: num(n["id"]) ?? 0, text: text(n["text"]) ?? "" }));
        const stop = isObject(answer["stop"]) ? answer["stop"] : null;
        this.host.store.set((s) => ({ notices, ...stopStateChange(s, stop) }));
      } catch {
        // the banners only decorate
      }
    });
  }

  dismissNotices(): void {
    const top = Math.max(0, ...this.s.notices.map((n) => n.id));
    this.set({ notices: [] });
    if (top > 0 && this.host.backend.noticesSeen) void this.host.backend.noticesSeen(top).catch(() => undefined);
  }

  stopChanged(state: JsonObject): void {
    this.host.store.set((s) => stopStateChange(s, state));
  }

  /** Switches Stop all on or off for the user or the organisation. */
  async setStopAll(on: boolean, org: boolean, reason = ""): Promise<void> {
    const b = this.host.backend;
    try {
      const answer = obj(on ? await b.stopAll?.(org, reason) : await b.resumeAll?.(org));
      this.host.store.set((s) => ({
        ...stopStateChange(s, isObject(answer["state"]) ? answer["state"] : s.stopState),
        filesVersion: s.filesVersion + 1,
        ...(!on && answer["lifted"] === false ? { error: "Stop all wasn't on." } : {}),
      }));
    } catch (e) {
      this.set({ error: `Couldn't ${on ? "stop" : "resume"}: ${errorText(e)}` });
    }
  }

  resumeFromBanner(): void {
    const scope = bannerResume(this.s.stopState);
    if (scope !== null) void this.setStopAll(false, scope === "org");
  }

  // Project instructions of the open folder.

  async loadInstructions(): Promise<void> {
    const asked = ++this.instructionsAsked;
    const folder = this.s.folder.open;
    let instructions: ShellState["instructions"] = null;
    if (folder) {
      try {
        const v = await this.host.backend.workspaceInstructions(folder.id);
        if (isObject(v) && typeof v["text"] === "string") instructions = { path: text(v["path"]) ?? "", text: v["text"], cut: v["cut"] === true };
      } catch {
        instructions = null;
      }
    }
    if (asked === this.instructionsAsked) this.set({ instructions });
  }

  /** Keeps the instructions in step with the open folder and the configuration version. */
  follow(): () => void {
    let last = { folder: this.s.folder.open?.id, config: this.s.configVersion };
    void this.loadInstructions();
    return this.host.store.subscribe(() => {
      const now = { folder: this.s.folder.open?.id, config: this.s.configVersion };
      if (now.folder === last.folder && now.config === last.config) return;
      last = now;
      void this.loadInstructions();
    });
  }
}
