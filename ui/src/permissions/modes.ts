// The permission modes as the user sees them, and the pure rules of the mode menu.

import { ORDERED_MODES, type PermissionMode } from "../constants";

export const MODE_TEXTS: Record<PermissionMode, { label: string; description: string }> = {
  ask: { label: "Ask", description: "Asks before each change to a file and each command" },
  accept_edits: {
    label: "Accept edits",
    description: "Changes files in the folder without asking; asks before commands",
  },
  workspace: {
    label: "Workspace free",
    description: "Changes files and runs commands in the folder without asking (commands in the sandbox)",
  },
  free: {
    label: "Fully free",
    description:
      "Nothing asks and nothing is sandboxed, anywhere on this computer, git push and app actions included",
  },
};

export const FOLDER_NOTE = "Applies to the folder this chat opens";
const NO_SANDBOX = "No sandbox on this computer: commands still ask unless a rule allows them";
const OFF_BY_POLICY = " (off by policy)";

export interface ModeMenuInput {
  mode: string;
  free: boolean;
  sandbox: boolean;
  hasFolder: boolean;
  freeOffered: boolean;
  allowedModes: readonly string[] | undefined;
  note: string;
}

export interface ModeOption {
  value: PermissionMode;
  text: string;
  disabled: boolean;
  title?: string;
}

const isMode = (m: string): m is PermissionMode => Object.hasOwn(MODE_TEXTS, m);

export function shownMode(input: ModeMenuInput): string {
  return input.free ? "free" : input.mode;
}

export function modeTooltip(input: ModeMenuInput): string {
  const shown = shownMode(input);
  let tip =
    shown === "workspace" && input.hasFolder && !input.sandbox
      ? NO_SANDBOX
      : isMode(shown)
        ? MODE_TEXTS[shown].description
        : "";
  if (!input.hasFolder && !input.free) tip += `. ${FOLDER_NOTE}`;
  if (input.note !== "") tip += `. ${input.note}`;
  return tip;
}

export function modeOptions(input: ModeMenuInput): ModeOption[] {
  const offByPolicy = (m: string) => input.allowedModes !== undefined && !input.allowedModes.includes(m);
  const options: ModeOption[] = ORDERED_MODES.map((m) => {
    const blocked = offByPolicy(m) && m !== input.mode;
    const option: ModeOption = {
      value: m,
      text: MODE_TEXTS[m].label + (blocked ? OFF_BY_POLICY : ""),
      disabled: blocked,
    };
    const title = offByPolicy(m) ? input.note : !input.hasFolder ? FOLDER_NOTE : undefined;
    if (title) option.title = title;
    return option;
  });
  if (input.freeOffered || input.free) {
    options.push({ value: "free", text: MODE_TEXTS.free.label, disabled: false });
  } else if (input.note !== "" && offByPolicy("free")) {
    options.push({ value: "free", text: MODE_TEXTS.free.label + OFF_BY_POLICY, disabled: true, title: input.note });
  }
  return options;
}

export type ModeChoice = { type: "mode"; mode: string } | { type: "free"; on: boolean };

/** What choosing an option of the menu does. */
export function modeChoice(input: ModeMenuInput, value: string): ModeChoice {
  if (value === "free") return { type: "free", on: true };
  if (input.free && value === input.mode) return { type: "free", on: false };
  return { type: "mode", mode: value };
}
