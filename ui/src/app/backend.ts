// The bridge operations that the application shell and the chat use. The window hands in the full bridge;
// tests hand in a fake with these members.

import type { Backend } from "../ipc/backend";

type NativeOps = Pick<
  Backend,
  | "loadSettings"
  | "refreshToken"
  | "uploadFile"
  | "workspaceUpload"
  | "openUrl"
  | "openWorkspaceLink"
  | "openKob"
  | "recentWorkspaces"
  | "workspaceInstructions"
  | "permissions"
  | "setFullyFree"
  | "localSkillText"
  | "sendTurn"
  | "pickFile"
  | "confirm"
>;

/** Operations the shell tests for before use; the window hides what depends on a missing one. */
type OptionalOps = Partial<Pick<Backend, "launchMark" | "attachTurn" | "attention" | "onFileDrop" | "checkUpdate" | "installUpdate">>;

/** The Hub's REST operations the chat uses (each a relayed request; failures are HubRequestError). */
export interface HubOps {
  me(): Promise<unknown>;
  consent(): Promise<unknown>;
  createSession(assistantId?: string): Promise<unknown>;
  listSessions(): Promise<unknown>;
  getSession(id: string): Promise<unknown>;
  getToolRun(id: string): Promise<unknown>;
  deleteSession(id: string): Promise<unknown>;
  stopTurn(sessionId: string): Promise<unknown>;
  setSessionWorkspace(sessionId: string, workspace: { id: string; label: string } | null): Promise<unknown>;
  setSessionPermissions(sessionId: string, mode: string): Promise<unknown>;
  listAssistants?(): Promise<unknown>;
}

export type ChatBackend = NativeOps & OptionalOps & HubOps;
