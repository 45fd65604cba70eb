// The body of one chat turn and its extras. Long texts (instructions, skill lists, an invoked skill) go in
// full only the first time this page sends them; afterwards their digest stands for them, and a Hub that
// answers "<kind>_unknown" gets the same turn once more in full.

import { isObject, list, text, type JsonObject } from "../json";

export interface InstructionsRecord {
  path?: string;
  sha256: string;
  cut: boolean;
  text?: string;
}

export interface LocalSkillSummary {
  handle: string;
  source: string;
  origin: "claude" | "larkspur";
  description: string;
  model_invocable: boolean;
  user_invocable: boolean;
  sha256: string;
  scripts: string[];
}

export interface LocalSkillsRecord {
  sha256: string;
  items?: LocalSkillSummary[];
}

export interface InvokedSkillRecord {
  handle: string;
  source: string;
  sha256: string;
  cut: boolean;
  files: unknown[];
  text?: string;
}

export interface TurnPermissions {
  mode: string;
  sandbox: boolean;
}

export interface TurnExtras {
  project_instructions?: InstructionsRecord;
  known_workspaces?: string[];
  user_instructions?: InstructionsRecord;
  local_skills?: LocalSkillsRecord;
  invoked_skill?: InvokedSkillRecord;
  permissions?: TurnPermissions;
  tier?: string;
  approve_items?: number[];
}

export interface TurnBody {
  text: string;
  project_instructions?: InstructionsRecord;
  known_workspaces?: string[];
  user_instructions?: InstructionsRecord;
  local_skills?: LocalSkillsRecord;
  invoked_skill?: InvokedSkillRecord;
  permissions?: TurnPermissions;
  tier?: string;
  plan?: true;
  open_workspace?: { id: string; label: string };
  file_id?: string;
  workspace?: string[];
  retry?: true;
  reply?: string;
  approve_items?: number[];
  time_zone?: string;
  turn_key?: string;
}

export interface TurnBodyInput {
  text: string;
  fileId?: string | null;
  retry?: boolean;
  workspace?: string[] | null;
  reply?: string | null;
  timeZone?: string | null;
  openWorkspace?: { id: string; label: string } | null;
  plan?: boolean;
  extras?: TurnExtras;
}

/** The body without `turn_key`, its members in the order the Hub documents them. */
export function buildTurnBody(input: TurnBodyInput): TurnBody {
  const x = input.extras ?? {};
  const body: TurnBody = { text: input.text };
  if (x.project_instructions && input.openWorkspace) body.project_instructions = x.project_instructions;
  if (x.known_workspaces) body.known_workspaces = x.known_workspaces;
  if (x.user_instructions) body.user_instructions = x.user_instructions;
  if (x.local_skills) body.local_skills = x.local_skills;
  if (x.invoked_skill) body.invoked_skill = x.invoked_skill;
  if (x.permissions) body.permissions = x.permissions;
  if (x.tier !== undefined && x.tier !== "auto") body.tier = x.tier;
  if (input.plan) body.plan = true;
  if (input.openWorkspace) body.open_workspace = { id: input.openWorkspace.id, label: input.openWorkspace.label };
  if (input.fileId) body.file_id = input.fileId;
  if (input.workspace && input.workspace.length > 0) body.workspace = input.workspace;
  if (input.retry) body.retry = true;
  if (input.reply) body.reply = input.reply;
  if (input.reply === "confirm" && x.approve_items && x.approve_items.length > 0) {
    body.approve_items = x.approve_items;
  }
  if (input.timeZone) body.time_zone = input.timeZone;
  return body;
}

/**
 * Digests already sent in full. It lives as long as the page: a reload sends every text in full again.
 */
export class SentHashes {
  readonly project = new Set<string>();
  readonly keys = new Set<string>();

  /** True when the project digest had not been sent; it counts as sent from now on. */
  markProject(digest: string): boolean {
    if (this.project.has(digest)) return false;
    this.project.add(digest);
    return true;
  }

  /** True when (kind, digest) had not been sent; it counts as sent from now on. */
  markKey(kind: string, digest: string): boolean {
    const key = kind + ":" + digest;
    if (this.keys.has(key)) return false;
    this.keys.add(key);
    return true;
  }
}

export async function sha256Hex(value: string): Promise<string> {
  const bytes = new TextEncoder().encode(value);
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** JSON text with object keys in ascending UTF-16 order and no white space, for stable digests. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return "[" + value.map(canonicalJson).join(",") + "]";
  if (isObject(value)) {
    const keys = Object.keys(value)
      .filter((k) => value[k] !== undefined)
      .sort();
    return "{" + keys.map((k) => JSON.stringify(k) + ":" + canonicalJson(value[k])).join(",") + "}";
  }
  return JSON.stringify(value) ?? "null";
}

export interface ExtrasPair {
  extras: TurnExtras;
  resend: TurnExtras;
}

export const KNOWN_WORKSPACES_MAX = 12;

export async function instructionsExtras(
  sent: SentHashes,
  instructions: { path: string; text: string; cut: boolean } | null | undefined,
  recent: readonly unknown[],
): Promise<ExtrasPair> {
  const labels: string[] = [];
  for (const w of recent) {
    const label = isObject(w) ? text(w["label"]) : undefined;
    if (label !== undefined && !labels.includes(label)) labels.push(label);
    if (labels.length === KNOWN_WORKSPACES_MAX) break;
  }
  if (!instructions || instructions.text.trim() === "") {
    return { extras: { known_workspaces: labels }, resend: {} };
  }
  const sha256 = await sha256Hex(instructions.text);
  const short: InstructionsRecord = { path: instructions.path, sha256, cut: instructions.cut };
  const full: InstructionsRecord = { ...short, text: instructions.text };
  if (sent.markProject(sha256)) {
    return { extras: { project_instructions: full, known_workspaces: labels }, resend: {} };
  }
  return {
    extras: { project_instructions: short, known_workspaces: labels },
    resend: { project_instructions: full, known_workspaces: labels },
  };
}

export const SKILL_DESCRIPTION_MAX = 300;
export const SKILL_SCRIPTS_MAX = 20;
export const SKILL_ITEMS_MAX = 64;
export const SKILL_ITEMS_JSON_MAX = 24_000;

function cutDescription(d: string): string {
  const points = Array.from(d.trim());
  if (points.length <= SKILL_DESCRIPTION_MAX) return points.join("");
  return points.slice(0, SKILL_DESCRIPTION_MAX - 1).join("") + "…";
}

export function localSkillSummaries(skills: readonly unknown[]): LocalSkillSummary[] {
  const eligible = skills.filter(
    (s): s is JsonObject =>
      isObject(s) &&
      (s["source"] === "project" || s["source"] === "user") &&
      typeof s["sha256"] === "string" &&
      s["sha256"] !== "",
  );
  const ordered = [
    ...eligible.filter((s) => s["source"] === "project"),
    ...eligible.filter((s) => s["source"] === "user"),
  ];
  const items = ordered.map(
    (s): LocalSkillSummary => ({
      handle: text(s["handle"]) ?? "",
      source: text(s["source"]) ?? "",
      origin: s["origin"] === "claude" ? "claude" : "larkspur",
      description: cutDescription(text(s["description"]) ?? ""),
      model_invocable: s["model_invocable"] === true,
      user_invocable: s["user_invocable"] === true,
      sha256: text(s["sha256"]) ?? "",
      scripts: list(s["scripts"])
        .slice(0, SKILL_SCRIPTS_MAX)
        .map((x) => String(x)),
    }),
  );
  while (
    items.length > SKILL_ITEMS_MAX ||
    (items.length > 0 && canonicalJson(items).length > SKILL_ITEMS_JSON_MAX)
  ) {
    items.pop();
  }
  return items;
}

export interface SkillText {
  handle: string;
  source: string;
  text: string;
  cut: boolean;
  files: unknown[];
}

/**
 * Extras of the local configuration. `config` is the answer of the local configuration command, or null
 * when it is unknown; `hubRunsLocal` is the `local` flag of the Hub's skills settings.
 */
export async function localExtras(
  sent: SentHashes,
  hubRunsLocal: boolean,
  config: unknown,
  skillText: SkillText | null | undefined,
): Promise<ExtrasPair> {
  if (!hubRunsLocal || !isObject(config)) return { extras: {}, resend: {} };
  const extras: TurnExtras = {};
  const resend: TurnExtras = {};

  const settings = isObject(config["settings"]) ? config["settings"] : {};
  const ui = settings["user_instructions"];
  const uiText = isObject(ui) ? text(ui["text"]) : undefined;
  if (isObject(ui) && uiText !== undefined && uiText.trim() !== "") {
    const sha256 = await sha256Hex(uiText);
    const cut = ui["cut"] === true;
    const full: InstructionsRecord = { sha256, cut, text: uiText };
    extras.user_instructions = sent.markKey("user_instructions", sha256) ? full : { sha256, cut };
    resend.user_instructions = full;
  }

  const items = localSkillSummaries(list(config["skills"]));
  const skillsDigest = await sha256Hex(canonicalJson(items));
  const fullSkills: LocalSkillsRecord = { sha256: skillsDigest, items };
  extras.local_skills = sent.markKey("local_skills", skillsDigest) ? fullSkills : { sha256: skillsDigest };
  resend.local_skills = fullSkills;

  if (skillText) {
    const sha256 = await sha256Hex(skillText.text);
    const full: InvokedSkillRecord = {
      handle: skillText.handle,
      source: skillText.source,
      sha256,
      cut: skillText.cut,
      files: skillText.files,
      text: skillText.text,
    };
    if (sent.markKey("skill_text", sha256)) {
      extras.invoked_skill = full;
    } else {
      const { text: _t, ...short } = full;
      extras.invoked_skill = short;
    }
    resend.invoked_skill = full;
  }
  return { extras, resend };
}

const RESEND_PATTERN = /^(project_instructions|user_instructions|local_skills|skill_text)_unknown(?![A-Za-z0-9_])/;

/** Whether a failed send's text says that the Hub does not know a text that went by its digest. */
export function needsResend(errorText: string): boolean {
  return RESEND_PATTERN.test(errorText);
}

/**
 * The handle that a message invokes: "/word" at its start, up to white space or its end. Lower-cased;
 * undefined when the message does not begin so.
 */
export function invokedHandle(message: string): string | undefined {
  const m = /^\/([A-Za-z][A-Za-z0-9-]*)(?:\s|$)/.exec(message.trim());
  return m && m[1] !== undefined ? m[1].toLowerCase() : undefined;
}
