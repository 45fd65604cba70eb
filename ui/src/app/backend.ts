// The bridge operations that the application shell and the chat use. The window hands in the full bridge;
// tests hand in a fake with these members.

import type { Backend } from "../ipc/backend";

type RequiredOps = Pick<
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
  // Skills: the local configuration and its notices, the organisation's skills, proposals.
  | "localConfig"
  | "answerLocalConfig"
  | "kobSkills"
  | "proposeSkill"
  | "policy"
  | "skillProposals"
  | "skillProposal"
  | "approveSkillProposal"
  | "rejectSkillProposal"
  | "sendTurn"
  | "pickFile"
  | "confirm"
  // The chat's folder and permission mode.
  | "openWorkspace"
  | "pickFolder"
  | "pickZip"
  | "chooseImportDest"
  | "importZip"
  | "setPermissionMode"
  // The Hub's REST operations (each relayed; a failure is a HubRequestError).
  | "me"
  | "consent"
  | "createSession"
  | "listSessions"
  | "getSession"
  | "getToolRun"
  | "deleteSession"
  | "stopTurn"
  | "setSessionWorkspace"
  | "setSessionPermissions"
  // The sign-in and consent screens.
  | "loginStart"
  | "loginPoll"
  | "openKobLogin"
  | "saveSettings"
  | "acceptConsent"
  | "signOut"
>;

/** Operations the shell tests for before use; the window hides what depends on a missing one. */
type OptionalOps = Partial<
  Pick<
    Backend,
    "launchMark" | "attachTurn" | "attention" | "onFileDrop" | "checkUpdate" | "installUpdate" | "listAssistants"
  >
>;

export type ChatBackend = RequiredOps & OptionalOps;
