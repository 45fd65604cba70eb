// The folder a chat works in and the chat's permission mode: opening, choosing, importing and closing
// the folder (the chat's chosen mode goes with it), changing the mode, and Fully free on and off.
// Every step that waits checks afterwards that the chat it started for is still the open one.

import { fitAnyMode } from "../constants";
import { errorText, isObject, obj, text } from "../json";
import type { RecentFolder } from "../state/localState";
import type { ShellState } from "../state/shellState";
import { Store } from "../state/store";
import { ZipExport } from "./zipExport";
import { importStatus } from "./zipSummary";

export interface FolderBridge {
  openWorkspace(path: string): Promise<unknown>;
  pickFolder(): Promise<string | null>;
  pickZip(): Promise<string | null>;
  chooseImportDest(name: string): Promise<string | null>;
  /** The import summary of the unpacked zip. */
  importZip(zipPath: string, dest: string): Promise<unknown>;
  /** A save dialog, then the export; null when the dialog was cancelled. */
  exportZip(workspaceId: string, name: string, includeGit: boolean): Promise<unknown>;
  permissions(id: string, sessionId: string): Promise<unknown>;
  setPermissionMode(id: string, mode: string): Promise<void>;
  setFullyFree(sessionId: string, on: boolean): Promise<void>;
  setSessionPermissions(sessionId: string, mode: string): Promise<unknown>;
}

/** What the flows need of the application shell. */
export interface FolderHost {
  readonly store: Store<ShellState>;
  epoch(): number;
  createChat(): Promise<string>;
  recordChatFolder(chatId: string, folder: { id: string; label: string } | null): void;
  refreshRecent(): Promise<unknown>;
  /** Shows the workspace panel, where folder failures are told. */
  openWorkspacePanel(): void;
}

export interface FolderFlowState {
  /** The last failure of opening, choosing or importing a folder, shown in the folder panel. */
  folderError: string | null;
  /** The Fully free question is open. */
  confirmingFree: boolean;
  /** A zip import is running. */
  importing: boolean;
  /** What the last zip import did, shown under the top bar whether the workspace panel is open or not.
   *  A failed import is a folder failure. */
  zipNotice: string | null;
}

/**
 * Carries the mode chosen for a chat (the entry of the mode map, the empty key for a new chat) onto a
 * folder the chat now works in, fitted to what the organisation allows, on the folder and on the chat.
 * Opening a folder and the agent's move of the chat to another folder both take this road, or the new
 * folder's own mode would quietly replace the one the user chose. A chat with no choice carries
 * nothing; a mode that can't be set leaves the folder as it was. Never fails.
 *
 * True when it set a mode: the caller raises the configuration version in the same change that opens
 * the folder, so what follows the folder reads it once, and only for the folder it now works in.
 */
export async function carryChatMode(
  store: Store<ShellState>,
  bridge: Pick<FolderBridge, "setPermissionMode" | "setSessionPermissions">,
  folderId: string,
  record: unknown,
  chatId: string | null,
): Promise<boolean> {
  const s = store.get();
  const chosen = s.modes[chatId ?? ""];
  if (chosen === undefined) return false;
  const mode = fitAnyMode(chosen, s.allowedModes);
  if (folderMode(record) === mode) return false;
  try {
    await bridge.setPermissionMode(folderId, mode);
  } catch {
    return false;
  }
  if (chatId !== null && store.get().freeChatId !== chatId) {
    await bridge.setSessionPermissions(chatId, mode).catch(() => undefined);
  }
  return true;
}

/** The mode of a folder's permissions record (or of the folder's registry entry). */
export function folderMode(record: unknown): string | undefined {
  const o = obj(record);
  return text(obj(o["permissions"])["mode"]) ?? text(o["mode"]);
}

/** "shop.zip" from "/home/u/shop.zip" or "C:\\u\\shop.zip"; "project.zip" for a path ending in a separator. */
export function zipName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1) || "project.zip";
}

export class FolderFlows {
  readonly state = new Store<FolderFlowState>({
    folderError: null,
    confirmingFree: false,
    importing: false,
    zipNotice: null,
  });
  /** The window's one zip export, which the workspace panel's export control starts and shows. */
  readonly zipExport: ZipExport;
  private permissionsAsked = 0;

  constructor(
    private readonly host: FolderHost,
    private readonly bridge: FolderBridge,
  ) {
    this.zipExport = new ZipExport(bridge);
  }

  private get s(): ShellState {
    return this.host.store.get();
  }

  private fit(mode: string): string {
    return fitAnyMode(mode, this.s.allowedModes);
  }

  /** The mode the window shows: the folder's, else the chat's choice, else "ask". */
  shownMode(): string {
    const s = this.s;
    return text(s.folderPermissions?.["mode"]) ?? s.modes[s.chatId ?? ""] ?? "ask";
  }

  isFullyFree(): boolean {
    const s = this.s;
    return s.freeChatId !== null && s.freeChatId === s.chatId;
  }

  // Folder of the chat.

  async openFolder(path: string): Promise<void> {
    const epoch = this.host.epoch();
    const chatId = this.s.chatId;
    try {
      const record = obj(await this.bridge.openWorkspace(path));
      const id = text(record["id"]);
      if (id === undefined) throw new Error("the folder came back without an id");
      const moded = await carryChatMode(this.host.store, this.bridge, id, record, chatId);
      if (this.host.epoch() === epoch) {
        const folder = { ...record, id, label: text(record["label"]) ?? "" } as RecentFolder;
        this.host.store.set((st) => ({
          folder: { open: folder, missing: null },
          configVersion: moded ? st.configVersion + 1 : st.configVersion,
        }));
        if (chatId !== null) this.host.recordChatFolder(chatId, folder);
        this.state.set({ folderError: null });
      } else if (moded && this.s.folder.open?.id === id) {
        this.host.store.set((st) => ({ configVersion: st.configVersion + 1 }));
      }
    } catch (e) {
      if (this.host.epoch() === epoch) this.state.set({ folderError: errorText(e) });
    } finally {
      await this.host.refreshRecent();
    }
  }

  async chooseFolder(): Promise<void> {
    let path: string | null;
    try {
      path = await this.bridge.pickFolder();
    } catch (e) {
      this.state.set({ folderError: errorText(e) });
      return;
    }
    if (path) await this.openFolder(path);
  }

  async importZip(): Promise<void> {
    if (this.state.get().importing) return;
    try {
      const zip = await this.bridge.pickZip();
      if (!zip) return;
      const dest = await this.bridge.chooseImportDest(zipName(zip));
      if (!dest) return;
      this.state.set({ importing: true, zipNotice: null });
      const summary = await this.bridge.importZip(zip, dest);
      this.state.set({ zipNotice: importStatus(summary) });
      await this.openFolder(dest);
      if (this.state.get().folderError !== null) this.host.openWorkspacePanel();
    } catch (e) {
      // The panel may have been closed while the import ran: it opens again to tell it.
      this.state.set({ folderError: errorText(e) });
      this.host.openWorkspacePanel();
    } finally {
      this.state.set({ importing: false });
    }
  }

  dismissZipNotice(): void {
    this.state.set({ zipNotice: null });
  }

  closeFolder(): void {
    const chatId = this.s.chatId;
    this.host.store.set({ folder: { open: null, missing: null }, folderPermissions: null });
    if (chatId !== null) this.host.recordChatFolder(chatId, null);
  }

  /** Reads the open folder's permissions for the open chat; an answer for older inputs is dropped. */
  async loadPermissions(): Promise<void> {
    const asked = ++this.permissionsAsked;
    const s = this.s;
    const folder = s.folder.open;
    if (!folder) {
      this.host.store.set({ folderPermissions: null });
      return;
    }
    let answer: unknown = null;
    try {
      answer = await this.bridge.permissions(folder.id, s.chatId ?? "");
    } catch {
      answer = null;
    }
    if (asked !== this.permissionsAsked) return;
    this.host.store.set({ folderPermissions: isObject(answer) ? answer : null });
    this.fitShownMode();
  }

  /** Keeps the permissions in step with the folder, the chat and the configuration. */
  follow(): () => void {
    let last = this.inputs();
    void this.loadPermissions();
    return this.host.store.subscribe(() => {
      const now = this.inputs();
      if (now.folder === last.folder && now.chat === last.chat && now.config === last.config) {
        if (now.allowed !== last.allowed) this.fitShownMode();
        last = now;
        return;
      }
      last = now;
      void this.loadPermissions();
    });
  }

  private inputs() {
    const s = this.s;
    return { folder: s.folder.open?.id, chat: s.chatId, config: s.configVersion, allowed: s.allowedModes };
  }

  // A folder whose mode the organisation no longer allows gets the fitted mode, as if the user chose it.
  private fitShownMode(): void {
    const mode = text(this.s.folderPermissions?.["mode"]);
    if (mode === undefined) return;
    const fitted = this.fit(mode);
    if (fitted !== mode) void this.changeMode(fitted, false);
  }

  // Permission mode.

  async changeMode(wanted: string, remember = true): Promise<void> {
    const mode = this.fit(wanted);
    const s = this.s;
    const chatId = s.chatId;
    if (remember) this.host.store.set((st) => ({ modes: { ...st.modes, [chatId ?? ""]: mode } }));
    try {
      const folder = s.folder.open;
      if (folder) await this.bridge.setPermissionMode(folder.id, mode);
      if (chatId !== null && s.freeChatId === chatId) {
        this.host.store.set({ freeChatId: null });
        await this.bridge.setFullyFree(chatId, false);
      }
      if (chatId !== null) await this.bridge.setSessionPermissions(chatId, mode).catch(() => undefined);
      this.host.store.set((st) => ({
        folderPermissions: st.folderPermissions ? { ...st.folderPermissions, mode, free: false } : st.folderPermissions,
      }));
    } catch (e) {
      this.host.store.set({ error: `Couldn't change the permission mode: ${errorText(e)}` });
    }
  }

  askFullyFree(): void {
    this.state.set({ confirmingFree: true });
  }

  cancelFullyFree(): void {
    this.state.set({ confirmingFree: false });
  }

  async confirmFullyFree(): Promise<void> {
    if (!this.state.get().confirmingFree) return;
    this.state.set({ confirmingFree: false });
    try {
      const chatId = await this.host.createChat();
      await this.bridge.setSessionPermissions(chatId, "free");
      await this.bridge.setFullyFree(chatId, true);
      this.host.store.set({ freeChatId: chatId });
    } catch (e) {
      const t = errorText(e);
      this.host.store.set({
        error: t.startsWith("permissions_unsupported")
          ? "Fully free isn't available for this chat: the agent's version doesn't support it yet."
          : `Couldn't turn on Fully free: ${t}`,
      });
    }
  }

  fullyFreeOff(): void {
    const s = this.s;
    const chatId = s.freeChatId;
    if (chatId === null) return;
    const mode = text(s.folderPermissions?.["mode"]) ?? s.modes[chatId] ?? "ask";
    this.host.store.set({ freeChatId: null });
    void this.bridge.setFullyFree(chatId, false).catch(() => undefined);
    void this.bridge.setSessionPermissions(chatId, mode).catch(() => undefined);
  }
}
