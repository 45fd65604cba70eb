// The bridge operations the settings screen and its panes call.

import type { Backend } from "../ipc/backend";

export type AccountBridge = Pick<Backend, "me" | "devices" | "revokeDevice" | "policy" | "signOut" | "confirm">;

export type MemoryBridge = Pick<Backend, "memoryList" | "memoryForget">;

export type FilesBridge = Pick<
  Backend,
  | "workspaceInfo"
  | "workspaceFiles"
  | "workspaceReveal"
  | "workspaceConfigure"
  | "pickFolder"
  | "projectsDir"
  | "setProjectsDir"
  | "listSessions"
  | "listFiles"
  | "workspaceSave"
>;

export type AssistantsBridge = Pick<Backend, "createAssistant" | "updateAssistant" | "deleteAssistant" | "kobIntegrations" | "listNotes" | "confirm"> &
  Partial<Pick<Backend, "listAssistants">>;

export type SkillsBridge = Pick<
  Backend,
  | "me"
  | "localConfig"
  | "proposeSkill"
  | "policy"
  | "skillProposals"
  | "skillProposal"
  | "approveSkillProposal"
  | "rejectSkillProposal"
  // The organisation's skills, and the links in a skill's text.
  | "kobSkills"
  | "kobSkill"
  | "openKob"
  | "openUrl"
  | "openWorkspaceLink"
>;

export type SettingsBridge = AccountBridge & MemoryBridge & FilesBridge & AssistantsBridge & SkillsBridge & Pick<Backend, "saveSettings">;
