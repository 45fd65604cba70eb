// Slash commands typed in the message box: the command table, the aliases, how a submitted message
// is classified, the nearest-name suggestion of a typo and the commands the menu lists.

export interface SlashCommand {
  name: string;
  argument: boolean;
  description: string;
}

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { name: "new", argument: false, description: "Start a new chat" },
  { name: "open", argument: false, description: "Open the last file a reply saved" },
  { name: "files", argument: false, description: "Show this chat's files" },
  { name: "plan", argument: true, description: "Plan first: the next message (or /plan TEXT) gets a plan to approve" },
  { name: "model", argument: true, description: "The model for this chat: /model auto, light, default or strong" },
  {
    name: "assistant",
    argument: true,
    description: "A new chat with one of your assistants: /assistant NAME (/assistant off: Larkspur)",
  },
  { name: "mode", argument: true, description: "The permission mode: /mode ask, edits or workspace" },
  { name: "workspace", argument: true, description: "Open a folder to work in (/workspace off closes it)" },
  { name: "init", argument: false, description: "The agent reads the open folder and writes its AGENTS.md" },
  { name: "config", argument: false, description: "Settings: the Larkspur server and your Velmor account" },
  { name: "sidebar", argument: false, description: "Show or hide the chats" },
  { name: "stop", argument: false, description: "Stop the running reply" },
  { name: "map", argument: false, description: "Your organization on KOB: automations, agents, apps and tools, live" },
  { name: "activity", argument: false, description: "What Larkspur did for you: writes, sends, runs, deploys, schedules" },
  { name: "schedules", argument: false, description: "Your schedules, how each last ran, which are paused" },
  {
    name: "stop-all",
    argument: true,
    description: "Stop all: pause schedules, stop replies, no writes (/stop-all off lifts it)",
  },
  { name: "help", argument: false, description: "The commands and skills you can type" },
];

/** The names handed to the native side, so that a skill cannot take a command's name. */
export const SLASH_COMMAND_NAMES: readonly string[] = SLASH_COMMANDS.map((c) => c.name);

/** Typed words that only ever suggest their command. */
export const SLASH_ALIASES: Readonly<Record<string, string>> = {
  "/me": "/config",
  "/account": "/config",
  "/whoami": "/config",
  "/settings": "/config",
  "/status": "/config",
  "/folder": "/workspace",
  "/clear": "/new",
  "/commands": "/help",
};

export type SlashResult =
  | { type: "send" }
  | { type: "run"; command: string; argument: string }
  | { type: "needs_hub"; word: string }
  | { type: "typo"; word: string; meant: string }
  | { type: "unknown"; word: string };

export interface SlashSkill {
  handle: string;
  needs_hub?: boolean | undefined;
}

/** The word after the slash, lower-cased, when the whole draft is "/" and letters, digits or "-". */
export function slashWord(draft: string): string | undefined {
  const m = /^\/([A-Za-z0-9-]*)$/.exec(draft);
  return m ? (m[1] ?? "").toLowerCase() : undefined;
}

/** Levenshtein: an insertion, a deletion and a substitution each cost 1. */
export function editDistance(a: string, b: string): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      row.push(Math.min((prev[j] ?? 0) + 1, (row[j - 1] ?? 0) + 1, (prev[j - 1] ?? 0) + cost));
    }
    prev = row;
  }
  return prev[b.length] ?? 0;
}

/** The nearest candidate within the word's threshold, the first in sorted order on a tie. */
export function nearestName(word: string, candidates: readonly string[]): string | undefined {
  const length = word.replace(/^\/+/, "").length;
  const threshold = length <= 3 ? 1 : Math.max(2, Math.floor(length / 3));
  let best: string | undefined;
  let bestDistance = Infinity;
  for (const c of [...candidates].sort()) {
    const d = editDistance(word, c);
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best !== undefined && bestDistance <= threshold ? best : undefined;
}

export function suggestCommand(word: string, skills: readonly SlashSkill[] | null | undefined): string | undefined {
  const lower = word.toLowerCase();
  const alias = SLASH_ALIASES[lower];
  if (alias !== undefined) return alias;
  const command = nearestName(lower, SLASH_COMMAND_NAMES.map((n) => "/" + n));
  if (command !== undefined) return command;
  const handles = (skills ?? []).filter((s) => s.handle !== "").map((s) => "/" + s.handle.toLowerCase());
  return nearestName(lower, handles);
}

export function parseSlashInput(
  input: string,
  skills: readonly SlashSkill[] | null | undefined,
  strict: boolean,
): SlashResult {
  const text = input.trim();
  if (!text.startsWith("/")) return { type: "send" };
  const space = text.search(/\s/);
  const typed = space === -1 ? text : text.slice(0, space);
  const word = typed.toLowerCase();
  const command = SLASH_COMMANDS.find((c) => "/" + c.name === word);
  if (command) return { type: "run", command: command.name, argument: space === -1 ? "" : text.slice(space).trim() };
  if (word === "/" || word.slice(1).includes("/")) return { type: "send" };
  const skill = (skills ?? []).find((s) => s.handle.toLowerCase() === word.slice(1));
  if (skill) return skill.needs_hub === true ? { type: "needs_hub", word: typed } : { type: "send" };
  const meant = suggestCommand(typed, skills);
  if (meant !== undefined) return { type: "typo", word: typed, meant };
  if (!skills || !strict) return { type: "send" };
  return { type: "unknown", word: typed };
}

/** The commands whose name begins with the word, then those that contain it, each in table order. */
export function matchCommands(word: string): SlashCommand[] {
  const w = word.toLowerCase();
  const first = SLASH_COMMANDS.filter((c) => c.name.startsWith(w));
  const second = SLASH_COMMANDS.filter((c) => !c.name.startsWith(w) && c.name.includes(w));
  return [...first, ...second];
}

export function slashNotice(r: SlashResult): string | undefined {
  switch (r.type) {
    case "typo":
      return `${r.word} isn't a command. Did you mean ${r.meant}?`;
    case "needs_hub":
      return `${r.word} is a skill on this computer, and your Larkspur server needs an update to run it: nothing was sent.`;
    case "unknown":
      return `${r.word} isn't a command or one of your organization's skills: nothing was sent. Type / to see them.`;
    default:
      return undefined;
  }
}

export interface StopAllRequest {
  request: "on" | "off" | "status";
  org: boolean;
  reason: string;
}

/** The argument of /stop-all: leading "off", "status", "org" and "on" words, then the reason. */
export function readStopAllArgument(argument: string): StopAllRequest {
  const words = argument.trim().split(/\s+/).filter((w) => w !== "");
  const out: StopAllRequest = { request: "on", org: false, reason: "" };
  while (words.length > 0) {
    const w = (words[0] ?? "").toLowerCase();
    if (w === "org") out.org = true;
    else if (w === "off" || w === "status" || w === "on") out.request = w;
    else break;
    words.shift();
  }
  out.reason = words.join(" ");
  return out;
}
