// The bridge operations that the application shell and the chat use. The window hands in the full bridge;
// tests hand in a fake with these members.

import type { Backend } from "./backend";

type RequiredOps = Pick<
  Backend,
  | "loadSettings"
  | "refreshToken"
  | "uploadFile"
  // Chat files, their pages and the folder's pages.
  | "openFile"
  | "saveFileAs"
  | "pageUrl"
  | "workspacePageUrl"
  | "workspaceReveal"
  | "listFiles"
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
  | "kobSkill"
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
  | "exportZip"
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
  // The settings screen's panes and the workspace panel.
  | "devices"
  | "revokeDevice"
  | "policy"
  | "memoryList"
  | "memoryForget"
  | "workspaceInfo"
  | "workspaceFiles"
  | "workspaceReveal"
  | "workspaceConfigure"
  | "projectsDir"
  | "setProjectsDir"
  | "listFiles"
  | "workspaceSave"
  | "createAssistant"
  | "updateAssistant"
  | "deleteAssistant"
  | "kobIntegrations"
  | "listNotes"
  | "workspaceTree"
  | "changesList"
  | "changesDiff"
  | "changesUndo"
  | "backgroundList"
  | "backgroundStop"
  | "setWorkspaceCheck"
  | "allowRule"
  | "disallowRule"
>;

/** Operations the shell tests for before use; the window hides what depends on a missing one. */
type OptionalOps = Partial<
  Pick<
    Backend,
    | "launchMark"
    | "attachTurn"
    | "attention"
    | "onFileDrop"
    | "checkUpdate"
    | "installUpdate"
    | "listAssistants"
    // App previews the Hub runs, opened after the turn that started them.
    | "listPreviews"
    // The map, the Activity panel and the banners: hidden where the Hub offers none.
    | "orgMap"
    | "orgAutomation"
    | "activity"
    | "schedules"
    | "stopState"
    | "stopAll"
    | "resumeAll"
    | "resumeSchedule"
    | "notices"
    | "noticesSeen"
    // The hosted platform: the sync at start and connect links.
    | "kobAccount"
    | "kobConnections"
    | "kobSaveConnections"
    | "takeConnectLink"
    | "onConnectLink"
  >
>;

export type ChatBackend = RequiredOps & OptionalOps;
