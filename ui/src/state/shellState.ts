// The state of the window that the application shell owns. Everything here is lost on reload except what
// localState.ts keeps in local storage.

import { EMPTY_TRANSCRIPT, type TranscriptState } from "../transcript/transcript";
import type { JsonObject } from "../json";
import type { FileRef } from "../transcript/transcript";
import type { ChatItem } from "./chatGroups";
import {
  NO_FOLDER,
  readChatsCache,
  readKey,
  readLaunchRecord,
  SIDEBAR_KEY,
  type ChatAssistant,
  type FolderState,
  type RecentFolder,
} from "./localState";

export type Phase = { kind: "loading" } | { kind: "setup"; hubUrl?: string } | { kind: "ready" };

export interface Attachment {
  name: string;
  state: "uploading" | "ready" | "error";
  progress: number;
  fileId?: string;
  chars?: number;
  error?: string;
}

export interface PendingAsk {
  id: number;
  chatId: string;
  call: JsonObject;
  ask: JsonObject;
  answer: (a: "once" | "always" | "no") => void;
}

export interface SkillsSettings {
  local?: boolean;
  sources?: unknown;
  project_rules?: unknown;
}

/** An organisation skill as the composer's menu offers it. */
export interface OrgSkillEntry {
  handle: string;
  description: string;
  version: string;
}

export interface ShellState {
  phase: Phase;
  transcript: TranscriptState;
  chatId: string | null;
  chats: ChatItem[];
  /** Per-chat choices; the empty key stands for the new chat the Hub does not know yet. */
  tiers: Record<string, string>;
  modes: Record<string, string>;
  folder: FolderState;
  recent: RecentFolder[];
  instructions: { path: string; text: string; cut: boolean } | null;
  folderPermissions: JsonObject | null;
  freeChatId: string | null;
  freeOffered: boolean;
  allowedModes: string[] | undefined;
  modesNote: string;
  skills: SkillsSettings;
  localConfig: unknown;
  /** The organisation's published skills, once the composer wanted them; null until then. */
  orgSkills: OrgSkillEntry[] | null;
  assistants: JsonObject[];
  assistant: ChatAssistant | null;
  pendingAsks: PendingAsk[];
  attachment: Attachment | null;
  draft: string;
  planFirst: boolean;
  stopping: boolean;
  consentPending: JsonObject | null;
  settingsOpen: boolean;
  metricsOpen: boolean;
  sidebarShown: boolean;
  dropOver: boolean;
  /** The chat file shown in the canvas, the chat files panel. */
  filePreview: FileRef | null;
  filesOpen: boolean;
  pageView: { workspaceId: string; href: string } | null;
  appPreview: { url: string; open: boolean } | null;
  error: string | null;
  offline: boolean;
  chatsUnreachable: boolean;
  configVersion: number;
  filesVersion: number;
  hubUrl: string | null;
  /** Right-hand panels, the map and the settings screen's first section. */
  workspaceOpen: boolean;
  activityOpen: boolean;
  mapOpen: boolean;
  settingsSection: string | undefined;
  /** The schedules notices and the Stop all state of the banners. */
  notices: { id: number; text: string }[];
  stopState: JsonObject | null;
  /** What the handling of a connect link last said, shown in the connect banner. */
  connectText: string | null;
}

export function initialShellState(): ShellState {
  const launch = readLaunchRecord();
  let sidebarShown = true;
  try {
    sidebarShown = readKey(SIDEBAR_KEY) !== "collapsed";
  } catch {
    sidebarShown = true;
  }
  return {
    phase: launch ? { kind: "ready" } : { kind: "loading" },
    transcript: EMPTY_TRANSCRIPT,
    chatId: null,
    chats: launch ? (readChatsCache() as ChatItem[]) : [],
    tiers: {},
    modes: {},
    folder: NO_FOLDER,
    recent: [],
    instructions: null,
    folderPermissions: null,
    freeChatId: null,
    freeOffered: false,
    allowedModes: undefined,
    modesNote: "",
    skills: {},
    localConfig: null,
    orgSkills: null,
    assistants: [],
    assistant: null,
    pendingAsks: [],
    attachment: null,
    draft: "",
    planFirst: false,
    stopping: false,
    consentPending: null,
    settingsOpen: false,
    metricsOpen: false,
    sidebarShown,
    dropOver: false,
    filePreview: null,
    filesOpen: false,
    pageView: null,
    appPreview: null,
    error: null,
    offline: false,
    chatsUnreachable: false,
    configVersion: 0,
    filesVersion: 0,
    hubUrl: launch?.hub_url ?? null,
    workspaceOpen: false,
    activityOpen: false,
    mapOpen: false,
    settingsSection: undefined,
    notices: [],
    stopState: null,
    connectText: null,
  };
}
