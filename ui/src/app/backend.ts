// The bridge operations that the application shell and the chat use, as the bridge offers them. The
// window hands in the full bridge; tests hand in a fake with these members.

import type { TurnExtras } from "../chat/turnBody";
import type { TurnEventLike } from "../chat/transcript";

export type Json = unknown;

export interface ChatBackend {
  loadSettings(): Promise<{ hub_url?: string | null; has_token?: boolean } | null>;
  launchMark?(step: string): unknown;
  checkUpdate?(): Promise<unknown>;

  me(): Promise<Json>;
  consent(): Promise<Json>;
  refreshToken(): Promise<unknown>;
  createSession(assistantId?: string): Promise<string | undefined>;
  listSessions(): Promise<Json>;
  getSession(id: string): Promise<Json>;
  getToolRun(id: string): Promise<Json>;
  deleteSession(id: string): Promise<unknown>;
  stopTurn(sessionId: string): Promise<unknown>;
  setSessionWorkspace(sessionId: string, workspace: { id: string; label: string } | null): Promise<unknown>;
  setSessionPermissions(sessionId: string, mode: string): Promise<unknown>;
  setFullyFree(sessionId: string, on: boolean): Promise<unknown>;
  listAssistants?(): Promise<Json>;

  uploadFile(
    sessionId: string,
    path: string,
    onProgress: (sent: number, total: number) => void,
  ): Promise<{ file_id: string; chars?: number }>;
  workspaceUpload(
    sessionId: string,
    path: string,
    onProgress: (sent: number, total: number) => void,
  ): Promise<{ file_id: string }>;

  openUrl(url: string): Promise<unknown>;
  openWorkspaceLink(workspaceId: string, href: string): Promise<unknown>;
  openKob(path: string): Promise<unknown>;

  recentWorkspaces(): Promise<Json>;
  workspaceInstructions(workspaceId: string): Promise<{ path: string; text: string; cut: boolean } | null>;
  permissions(id: string, sessionId: string): Promise<Json>;
  localSkillText(workspaceId: string | null, handle: string): Promise<Json>;

  sendTurn(
    sessionId: string,
    text: string,
    fileId: string | null | undefined,
    onEvent: (event: TurnEventLike) => void,
    retry?: boolean,
    workspace?: string[] | null,
    reply?: string | null,
    openWorkspace?: { id: string; label: string } | null,
    plan?: boolean,
    extras?: TurnExtras,
  ): Promise<unknown>;
  attachTurn?(sessionId: string, turnId: string, onEvent: (event: TurnEventLike) => void): Promise<unknown>;

  pickFile(): Promise<string | null>;
  confirm(message: string): Promise<boolean>;
  onFileDrop?(
    handler: (e: { type: "over" } | { type: "leave" } | { type: "drop"; paths: string[] }) => void,
  ): Promise<() => void> | (() => void);
  attention?(title: string, body: string): unknown;
}
