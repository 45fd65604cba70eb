// The bridge operations the settings screen and its panes call.

import type { Backend } from "../ipc/backend";
import type { AssistantsBridge } from "../assistants/AssistantsSection";
import type { SkillsSectionBridge } from "../skills/SkillsSection";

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

// The Skills section says what it calls: the organisation's skills with the links in a skill's text,
// the skills on this computer and the proposals.
export type SkillsBridge = SkillsSectionBridge;

export type SettingsBridge = AccountBridge & MemoryBridge & FilesBridge & AssistantsBridge & SkillsBridge & Pick<Backend, "saveSettings">;
