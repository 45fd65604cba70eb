// The user's Larkspur folder: one subfolder per chat for the files the agent made, saved after a turn
// or for every earlier chat on request, and the folder's files offered with a message.

import { isObject, list, obj, text } from "../json";

export interface LarkspurFolderBridge {
  workspaceInfo(): Promise<unknown>;
  workspaceFiles(): Promise<unknown>;
  workspaceSave(sessionId: string, label: string, fileId: string, name: string): Promise<void>;
  workspaceResolve(text: string, files: readonly string[]): Promise<unknown>;
  listSessions(): Promise<unknown>;
  listFiles(sessionId: string): Promise<unknown>;
}

export interface ChatItemLike {
  id?: unknown;
  title?: unknown;
  updated_at?: unknown;
}

export interface FileRefLike {
  file_id: string;
  name: string;
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** "2026-06-15 Quarterly report": the chat's date in local time, then its title. */
export function chatFolderLabel(chat: ChatItemLike | null | undefined, date: Date = new Date()): string {
  const stamp = typeof chat?.updated_at === "string" ? new Date(chat.updated_at) : date;
  const day = Number.isNaN(stamp.getTime()) ? date : stamp;
  const title = (text(chat?.title) ?? "").trim();
  return `${pad(day.getFullYear(), 4)}-${pad(day.getMonth() + 1, 2)}-${pad(day.getDate(), 2)} ${title || "Untitled chat"}`;
}

/**
 * Saves a finished turn's files into the chat's subfolder when automatic saving is on. Gives the number
 * saved; a failure stops the work and gives what was saved before it, so the files already written
 * still count (the folder view is refreshed for them).
 */
export async function autoSaveTurnFiles(
  bridge: LarkspurFolderBridge,
  chatId: string,
  files: readonly FileRefLike[],
): Promise<number> {
  let saved = 0;
  if (files.length === 0) return 0;
  try {
    if (obj(await bridge.workspaceInfo())["auto_save"] !== true) return 0;
    const chat = list(await bridge.listSessions()).find((c) => isObject(c) && c["id"] === chatId);
    const label = chatFolderLabel(isObject(chat) ? chat : null);
    const seen = new Set<string>();
    for (const f of files) {
      if (seen.has(f.file_id)) continue;
      seen.add(f.file_id);
      await bridge.workspaceSave(chatId, label, f.file_id, f.name);
      saved += 1;
    }
  } catch {
    // the files stay on the Hub; the chat goes on
  }
  return saved;
}

/** The folder's files to offer with a message, and the one the Hub picks for it. Never fails. */
export async function autoAttachOffer(
  bridge: LarkspurFolderBridge,
  message: string,
): Promise<{ names: string[]; path: string | null }> {
  const none = { names: [], path: null };
  try {
    if (obj(await bridge.workspaceInfo())["auto_attach"] !== true) return none;
    const names = list(await bridge.workspaceFiles())
      .map((f) => text(obj(f)["path"]))
      .filter((p): p is string => p !== undefined);
    if (names.length === 0) return none;
    let path: string | null = null;
    try {
      const answer = await bridge.workspaceResolve(message, names);
      path = (typeof answer === "string" ? answer : text(obj(answer)["path"])) || null;
    } catch {
      path = null;
    }
    return { names, path };
  } catch {
    return none;
  }
}

/** Saves the agent's files of every chat, in the Hub's order; stops at the first failure. */
export async function saveAllChatFiles(
  bridge: Pick<LarkspurFolderBridge, "listSessions" | "listFiles" | "workspaceSave">,
  progress: (count: number) => void,
): Promise<number> {
  let total = 0;
  for (const chat of list(await bridge.listSessions()).filter(isObject)) {
    const id = text(chat["id"]);
    if (id === undefined) continue;
    const label = chatFolderLabel(chat);
    for (const f of list(await bridge.listFiles(id)).filter(isObject)) {
      if (f["kind"] !== "output") continue;
      await bridge.workspaceSave(id, label, text(f["file_id"]) ?? "", text(f["name"]) ?? "");
      total += 1;
      progress(total);
    }
  }
  return total;
}

/** The user's Larkspur folder around a turn: the files offered before it, the files saved after it. */
export interface LarkspurFolder {
  offer(text: string): Promise<{ names: string[]; path: string | null }>;
  saveTurnFiles(chatId: string, files: { file_id: string; name: string; mime: string }[]): Promise<number>;
}

/** The turn flow's view of the Larkspur folder. */
export function larkspurFolder(bridge: LarkspurFolderBridge): LarkspurFolder {
  return {
    offer: (message) => autoAttachOffer(bridge, message),
    saveTurnFiles: (chatId, files) => autoSaveTurnFiles(bridge, chatId, files),
  };
}
