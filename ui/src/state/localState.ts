// The little state the window keeps across restarts in local storage, and small shared lookups. Every
// storage access is guarded: unreadable storage counts as empty and a failed write is dropped.

export const LAUNCH_KEY = "larkspur.launch";
export const SESSIONS_KEY = "larkspur.sessions";
export const KOB_ACCOUNT_KEY = "larkspur.kob-account";
export const SESSION_WORKSPACES_KEY = "larkspur.sessionWorkspaces";
export const KOB_CONNECTIONS_PREFIX = "larkspur.kob-connections.";
export const SIDEBAR_KEY = "larkspur.sidebar";
export const CHAT_FOLDER_MAX = 500;

/** The part of the Web Storage interface this module uses, so tests can hand in a failing one. */
export interface KeyValueStorage {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let storageOverride: KeyValueStorage | null | undefined;

/** Replaces the storage (tests); undefined goes back to the page's local storage. */
export function setStorage(s: KeyValueStorage | null | undefined): void {
  storageOverride = s;
}

function storage(): KeyValueStorage | null {
  if (storageOverride !== undefined) return storageOverride;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readKey(key: string): unknown {
  try {
    const raw = storage()?.getItem(key);
    if (raw === null || raw === undefined || raw === "") return undefined;
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function writeKey(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or unavailable: the cache is only a convenience
  }
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // ignored like every storage failure
  }
}

export interface LaunchRecord {
  hub_url: string | null;
}

export function readLaunchRecord(): LaunchRecord | undefined {
  const v = readKey(LAUNCH_KEY);
  if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
  const url = (v as { hub_url?: unknown }).hub_url;
  return { hub_url: typeof url === "string" ? url : null };
}

export function writeLaunchRecord(hubUrl: string | null): void {
  writeKey(LAUNCH_KEY, { hub_url: hubUrl });
}

export function readChatsCache(): unknown[] {
  const v = readKey(SESSIONS_KEY);
  return Array.isArray(v) ? v : [];
}

export function writeChatsCache(chats: unknown): void {
  writeKey(SESSIONS_KEY, chats);
}

export function readKobAccountCache(): unknown {
  return readKey(KOB_ACCOUNT_KEY);
}

// Raised by every clearing. A read of the platform that began before a sign-out answers for the
// account that left: its writer asks sessionCheck's answer before it writes, or the cleared caches
// come back.
let clearings = 0;

/**
 * Whether a read begun now may still write its answer: not once a sign-out came between, even when a
 * new sign-in has made the window ready again, or the account that left would answer for the new one.
 */
export function sessionCheck(): () => boolean {
  const epoch = clearings;
  return () => clearings === epoch;
}

export function writeKobAccountCache(account: unknown): void {
  writeKey(KOB_ACCOUNT_KEY, account);
}

/** Forgets what belongs to the signed-in user; the chat-to-folder map and the sidebar choice stay. */
export function clearLocalCaches(): void {
  clearings += 1;
  removeKey(LAUNCH_KEY);
  removeKey(SESSIONS_KEY);
  removeKey(KOB_ACCOUNT_KEY);
  try {
    const s = storage();
    if (!s) return;
    for (let i = s.length - 1; i >= 0; i--) {
      const k = s.key(i);
      if (k !== null && k.startsWith(KOB_CONNECTIONS_PREFIX)) s.removeItem(k);
    }
  } catch {
    // a failure stops the clearing silently
  }
}

function readChatFolders(): Record<string, unknown> {
  const v = readKey(SESSION_WORKSPACES_KEY);
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function rememberChatFolder(chatId: string, folderId: string | null | undefined): void {
  const map = readChatFolders();
  const next: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(map)) if (k !== chatId) next[k] = v;
  if (folderId) next[chatId] = folderId;
  const keys = Object.keys(next);
  // Object keys that look like integers come first whatever the insertion order; chat ids are not such.
  for (let i = 0; i < keys.length - CHAT_FOLDER_MAX; i++) delete next[keys[i] as string];
  writeKey(SESSION_WORKSPACES_KEY, next);
}

export interface RecentFolder {
  id: string;
  label: string;
  path?: string;
  exists?: boolean;
  [key: string]: unknown;
}

export interface FolderState {
  open: RecentFolder | null;
  missing: { id: string; label: string } | null;
}

export const NO_FOLDER: FolderState = { open: null, missing: null };

export function folderOfChat(
  chatId: string,
  recent: readonly RecentFolder[],
  hubRecord: { id?: unknown; label?: unknown } | null | undefined,
): FolderState {
  const remembered = readChatFolders()[chatId];
  const hubId = typeof hubRecord?.id === "string" && hubRecord.id !== "" ? hubRecord.id : undefined;
  const id = typeof remembered === "string" ? remembered : hubId;
  if (id === undefined) return NO_FOLDER;
  const entry = recent.find((r) => r.id === id);
  if (entry && entry.exists !== false) return { open: entry, missing: null };
  const label =
    entry?.label ??
    (hubRecord && hubRecord.id === id && typeof hubRecord.label === "string" ? hubRecord.label : "folder");
  return { open: null, missing: { id, label } };
}

// Background syncs behind the sidebar's "syncing" state.

let syncCount = 0;
const syncListeners = new Set<() => void>();

function notifySync(): void {
  for (const l of [...syncListeners]) l();
}

export async function trackSync<T>(task: () => Promise<T>): Promise<T> {
  syncCount++;
  notifySync();
  try {
    return await task();
  } finally {
    syncCount--;
    notifySync();
  }
}

export function isSyncing(): boolean {
  return syncCount > 0;
}

export function subscribeSyncing(listener: () => void): () => void {
  syncListeners.add(listener);
  return () => syncListeners.delete(listener);
}

// Assistants.

export interface AssistantLike {
  id: string;
  name: string;
  emoji?: string | null;
  description?: string | null;
  version?: unknown;
  tier?: string | null;
  starters?: unknown[];
}

export interface ChatAssistant {
  id: string;
  name: string;
  emoji: string | null;
  description: string | null;
  version: unknown;
  tier: string | null;
  starters: unknown[];
  deleted: boolean;
}

export function assistantName(a: { name: string; emoji?: string | null } | null | undefined): string {
  if (!a) return "Larkspur";
  return a.emoji ? `${a.emoji} ${a.name}` : a.name;
}

export function chatAssistant(a: AssistantLike): ChatAssistant {
  return {
    id: a.id,
    name: a.name,
    emoji: a.emoji ?? null,
    description: a.description ?? null,
    version: a.version ?? null,
    tier: a.tier ?? null,
    starters: a.starters ?? [],
    deleted: false,
  };
}

export function findAssistant<A extends AssistantLike>(assistants: readonly A[], query: string): A | string {
  const t = query.trim();
  if (assistants.length === 0) return "No assistants yet: Settings, Assistants creates one.";
  const byId = assistants.find((a) => a.id === t);
  if (byId) return byId;
  const lower = t.toLocaleLowerCase();
  const exact = assistants.filter((a) => a.name.toLocaleLowerCase() === lower);
  if (exact.length === 1 && exact[0]) return exact[0];
  const candidates =
    exact.length > 1 ? exact : assistants.filter((a) => a.name.toLocaleLowerCase().startsWith(lower));
  if (candidates.length === 1 && candidates[0]) return candidates[0];
  if (candidates.length > 1) {
    return `"${t}" could be ${candidates.slice(0, 5).map(assistantName).join(", ")}: type more of its name.`;
  }
  return `No assistant named "${t}". Yours: ${assistants.slice(0, 8).map(assistantName).join(", ")}.`;
}
