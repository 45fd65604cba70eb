// What each slash command does in the window, and the short reply it gives. The composer shows a
// returned reply under the message box; a command that returns nothing shows nothing.

import { MODEL_TIERS, type OrderedMode } from "../constants";
import { MODE_TEXTS } from "../permissions/modes";
import { findAssistant, assistantName, type AssistantLike } from "../state/localState";
import type { ChatMessage, FileRef } from "../transcript/transcript";
import { readStopAllArgument, type StopAllRequest } from "./slash";

/** The request of /init and of the workspace panel's "Write AGENTS.md". */
export const INIT_REQUEST =
  "Read this project (its layout, how it builds, tests and runs, its conventions) and write an AGENTS.md at its " +
  "root for coding agents: the stack, the commands to run, test and deploy it, and the conventions to keep. " +
  "Keep what an AGENTS.md or CLAUDE.md there already says. Short and concrete.";

/** What the commands use of the application shell; the optional members are the features a Hub may lack. */
export interface ChatCommandHost {
  busy(): boolean;
  messages(): readonly ChatMessage[];
  newChat(): void;
  stop(): void;
  send(text: string, plan?: boolean): void;
  setPlanFirst(): void;
  tier(): string;
  setTier(tier: string): void;
  assistants(): readonly AssistantLike[];
  pickAssistant(a: AssistantLike | null): void;
  allowedModes(): readonly string[] | undefined;
  modesNote(): string;
  shownMode(): string;
  hasFolder(): boolean;
  changeMode(mode: string): void;
  askFullyFree(): void;
  openFolder(path: string): void;
  chooseFolder(): void;
  closeFolder(): void;
  openSettings(): void;
  toggleSidebar(): void;
  previewFile?: ((file: FileRef) => void) | undefined;
  openChatFiles?: (() => void) | undefined;
  openMap?: (() => void) | undefined;
  openActivity?: (() => void) | undefined;
  stopAll?: ((request: StopAllRequest) => string) | undefined;
}

const RUNNING = "A reply is still running: /stop ends it first.";
const WAIT = "A reply is still running: wait for it, or /stop it.";

function latestOutput(messages: readonly ChatMessage[]): FileRef | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const outputs = messages[i]?.outputs ?? [];
    const last = outputs[outputs.length - 1];
    if (last) return last;
  }
  return undefined;
}

function modeWord(word: string): OrderedMode | undefined {
  if (word === "ask") return "ask";
  if (word === "edits" || word === "accept_edits") return "accept_edits";
  if (word === "workspace") return "workspace";
  return undefined;
}

export function runChatCommand(host: ChatCommandHost, name: string, argument: string): string | undefined {
  const word = argument.trim().toLowerCase();
  const folderNote = host.hasFolder() ? "" : " It applies to the folder this chat opens.";
  switch (name) {
    case "new":
      if (host.busy()) return RUNNING;
      host.newChat();
      return undefined;
    case "stop":
      if (!host.busy()) return "Nothing is running.";
      host.stop();
      return undefined;
    case "open": {
      const file = latestOutput(host.messages());
      if (!file) return "No file in this chat yet.";
      host.previewFile?.(file);
      return undefined;
    }
    case "files":
      host.openChatFiles?.();
      return undefined;
    case "plan":
      if (argument.trim() !== "") {
        if (host.busy()) return WAIT;
        host.send(argument.trim(), true);
        return undefined;
      }
      host.setPlanFirst();
      return "Plan first: the next message gets a plan to approve before anything changes.";
    case "assistant": {
      if (host.busy()) return RUNNING;
      if (["none", "off", "larkspur", "default"].includes(word)) {
        host.newChat();
        return "New chat with Larkspur.";
      }
      const mine = host.assistants();
      if (word === "") {
        host.newChat();
        return mine.length > 0
          ? "Pick an assistant above the message box, or /assistant NAME."
          : "No assistants yet: Settings, Assistants creates one.";
      }
      const found = findAssistant(mine, argument);
      if (typeof found === "string") return found;
      host.newChat();
      host.pickAssistant(found);
      return `New chat with ${assistantName(found)}.`;
    }
    case "model": {
      const tier = MODEL_TIERS.find((t) => t.tier === word);
      if (tier) {
        host.setTier(tier.tier);
        return `Model for this chat: ${tier.label}.`;
      }
      return `Model: ${host.tier()}. /model auto, light, default or strong changes it.`;
    }
    case "mode": {
      if (word === "free") {
        host.askFullyFree();
        return undefined;
      }
      const mode = modeWord(word);
      if (mode === undefined) {
        return `Mode: ${host.shownMode()}.${folderNote} /mode ask, edits or workspace changes it.`;
      }
      const allowed = host.allowedModes();
      if (allowed !== undefined && !allowed.includes(mode)) {
        const note = host.modesNote();
        return `${MODE_TEXTS[mode].label} is off by your organization's policy.${note ? " " + note : ""}`;
      }
      host.changeMode(mode);
      return `Permission mode: ${mode === "accept_edits" ? "edits" : mode}.${folderNote}`;
    }
    case "workspace":
      if (word === "off") {
        if (!host.hasFolder()) return "No folder is open.";
        host.closeFolder();
        return "The folder is closed for this chat.";
      }
      if (argument.trim() !== "") host.openFolder(argument.trim());
      else host.chooseFolder();
      return undefined;
    case "init":
      if (!host.hasFolder()) return "No folder is open: /workspace opens one, then /init.";
      if (host.busy()) return WAIT;
      host.send(INIT_REQUEST);
      return undefined;
    case "config":
      host.openSettings();
      return undefined;
    case "map":
      if (!host.openMap) return "This Larkspur server has no Map.";
      host.openMap();
      return undefined;
    case "sidebar":
      host.toggleSidebar();
      return undefined;
    case "activity":
    case "schedules":
      if (!host.openActivity) return "This Larkspur server keeps no Activity.";
      host.openActivity();
      return undefined;
    case "stop-all":
      if (!host.stopAll) return "This Larkspur server has no Stop all.";
      return host.stopAll(readStopAllArgument(argument));
    default:
      return undefined;
  }
}
