// Every IPC command the front end may invoke, with the arguments it sends. Callers import the
// names and types from here; nothing else spells a command name.

/** The value a page passes for a channel argument; the native side writes messages to it. */
export interface ChannelArg {
  readonly __larkspurChannel: number;
}

type Json = unknown;

export interface CommandArgs {
  projects_dir_get: Record<string, never>;
  projects_dir_set: { dir: string };
  workspaces_set_check: { id: string; on: boolean };
  permissions_get: { id: string; sessionId: string };
  permissions_set_mode: { id: string; mode: string };
  permissions_set_free: { sessionId: string; on: boolean };
  permissions_allow: { id: string; rule: string };
  permissions_disallow: { id: string; rule: string };
  background_list: { sessionId?: string | null };
  open_url: { url: string };
  open_kob: { path: string };
  kob_connect_stage: Record<string, never>;
  take_connect_link: Record<string, never>;
  workspace_info: Record<string, never>;
  workspace_reveal: { fileId?: string | null };
  workspace_files: Record<string, never>;
  workspaces_recent: Record<string, never>;
  workspaces_open: { path: string };
  workspaces_forget: { id: string };
  zip_import_default: { name: string };
  launch_mark: { step: string };
  open_kob_login: { url: string };
  open_kob_connect: { org?: string | null; slug?: string | null; name?: string | null };
  workspace_configure: { dir?: string | null; autoSave?: boolean | null; autoAttach?: boolean | null };
  close_kob_connect: Record<string, never>;
  load_settings: Record<string, never>;
  save_settings: { hubUrl: string; token: string };
  hub_request: { method: string; path: string; body?: Json; hubUrl?: string | null };
  upload_file: { sessionId: string; path: string; onProgress: ChannelArg };
  open_file: { fileId: string; name: string };
  page_url: { fileId: string };
  save_file: { fileId: string; path: string };
  login_poll: { hubUrl: string; loginId: string };
  sign_out: { everywhere: boolean };
  changes_diff: { workspaceId: string; sessionId: string; path: string };
  changes_undo: { workspaceId: string; sessionId: string; path: string | null; force: boolean };
  workspace_instructions: { workspaceId: string };
  workspace_nested_instructions: { workspaceId: string; kind: string; args: Json };
  workspace_switch: { workspaceId: string | null; args: Json };
  local_config_resolve: {
    workspaceId: string | null;
    policy?: Json;
    orgSkills?: Json[];
    commands?: string[];
  };
  local_config_answer: { workspaceId: string; answer: string; handles?: string[] };
  local_skill_text: { workspaceId: string | null; handle: string };
  skill_propose: { workspaceId: string | null; handle: string };
  background_stop: { id: string };
  install_update: Record<string, never>;
  refresh_token: Record<string, never>;
  workspace_save: { sessionId: string; label: string; fileId: string; name: string };
  workspace_open_link: { workspaceId: string; href: string };
  workspace_page_url: { workspaceId: string; href: string };
  workspace_upload: { sessionId: string; path: string; onProgress: ChannelArg };
  workspaces_tree: { id: string; path: string };
  workspace_export_zip: { workspaceId: string; path: string; includeGit: boolean };
  workspace_import_zip: { zipPath: string; dest: string };
  changes_list: { workspaceId: string; sessionId: string };
  send_turn: { sessionId: string; body: Json; onEvent: ChannelArg };
  attach_turn: { sessionId: string; turnId: string; after: number; onEvent: ChannelArg };
  check_update: Record<string, never>;
  kob_connections: { org?: string | null };
  client_call: {
    workspaceId: string | null;
    sessionId: string;
    kind: string;
    args: Json;
    dest: string | null;
    consent: string | null;
    onOutput: ChannelArg;
  };
}

export type CommandName = keyof CommandArgs;

/** A file-type filter of the open and save dialogs. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The shell's own facilities, reached through the same call path as the commands. */
export interface ShellCommandArgs {
  "plugin:dialog|open": {
    multiple: boolean;
    directory: boolean;
    filters?: DialogFilter[];
    title?: string;
  };
  "plugin:dialog|save": { defaultPath?: string; filters?: DialogFilter[]; title?: string };
  "plugin:dialog|message": {
    message: string;
    title: string;
    kind: "info" | "warning" | "error";
    buttons: "YesNo" | "Ok";
  };
  "plugin:window|request_user_attention": { value: "informational" | "critical" };
  "plugin:notification|is_permission_granted": Record<string, never>;
  "plugin:notification|request_permission": Record<string, never>;
  "plugin:notification|notify": { title: string; body: string };
}

export type ShellCommandName = keyof ShellCommandArgs;

/** Events the native side sends to the window. */
export const EVENTS = {
  connectLink: "connect-link",
  fileDrop: "file-drop",
  updateProgress: "update-progress",
} as const;
