// Skills as the chat knows them: the menu's list from the local configuration (or the organisation's
// skills), how a typed word matches them, their order, labels and phrases, and the reason texts of the
// skills left out.

import { isObject, list, text, type JsonObject } from "../json";
import type { OrgSkillEntry } from "../state/shellState";

export interface MenuSkill {
  handle: string;
  description: string;
  source: string;
  origin?: string | undefined;
  argument_hint?: string | undefined;
  shadows?: string[] | undefined;
  version?: string | undefined;
  needs_hub?: boolean | undefined;
}

/** An organisation's published skill as the Hub lists it. */
export interface OrgSkill extends OrgSkillEntry {
  public: boolean;
}

/** One organisation skill's detail: its `SKILL.md` text (empty when it has none) and its file names. */
export interface OrgSkillDetail {
  handle: string;
  content: string;
  files: string[];
}

export const MENU_SKILLS_MAX = 8;

// A version may arrive as a number ("3") or a text ("1.2.0"); anything else is no version.
function versionText(v: unknown): string {
  return typeof v === "number" && Number.isFinite(v) ? String(v) : (text(v) ?? "");
}

/** The organisation's skills as the Hub lists them; entries without a handle are left out. */
export function orgSkillsOf(answer: unknown): OrgSkill[] {
  const items = Array.isArray(answer) ? answer : list(isObject(answer) ? answer["skills"] : undefined);
  return items.filter(isObject).flatMap((s) => {
    const handle = text(s["handle"]);
    if (handle === undefined) return [];
    return [{ handle, description: text(s["description"]) ?? "", version: versionText(s["version"]), public: s["public"] === true }];
  });
}

/** The organisation's skills reduced to what the chat uses. */
export function orgSkillEntries(answer: unknown): OrgSkillEntry[] {
  return orgSkillsOf(answer).map(({ handle, description, version }) => ({ handle, description, version }));
}

/** The skills whose handle holds the trimmed, lower-cased search or whose description does, by handle. */
export function orgSkillsMatching(skills: readonly OrgSkill[], search: string): OrgSkill[] {
  const q = search.trim().toLowerCase();
  return skills
    .filter((s) => s.handle.includes(q) || s.description.toLowerCase().includes(q))
    .sort((a, b) => a.handle.localeCompare(b.handle));
}

/** A skill's detail as the Hub answers it; `handle` stands in for a missing one. */
export function orgSkillDetailOf(answer: unknown, handle: string): OrgSkillDetail {
  const o = isObject(answer) ? answer : {};
  return {
    handle: text(o["handle"]) ?? handle,
    content: text(o["content"]) ?? "",
    files: list(o["files"]).filter((f): f is string => typeof f === "string"),
  };
}

/** The menu's skills: the local configuration's (user-invocable ones), else the organisation's, else none. */
export function menuSkills(
  config: unknown,
  org: readonly OrgSkillEntry[] | null | undefined,
  hubRunsLocal: boolean,
): MenuSkill[] | undefined {
  if (isObject(config)) {
    return list(config["skills"])
      .filter((s): s is JsonObject => isObject(s) && s["user_invocable"] === true && typeof s["handle"] === "string")
      .map((s) => {
        const source = text(s["source"]) ?? "";
        return {
          handle: text(s["handle"]) ?? "",
          description: text(s["description"]) ?? "",
          source,
          origin: text(s["origin"]),
          argument_hint: text(s["argument_hint"]),
          shadows: list(s["shadows"]).filter((x): x is string => typeof x === "string"),
          version: text(s["version"]),
          needs_hub: source !== "org" && !hubRunsLocal,
        };
      });
  }
  if (org) return org.map((s) => ({ handle: s.handle, description: s.description, source: "org", version: s.version }));
  return undefined;
}

export function sourceRank(s: { source: string; origin?: string | undefined }): number {
  if (s.source === "project") return s.origin === "claude" ? 1 : 0;
  if (s.source === "user") return 2;
  return 3;
}

export function sourceLabel(s: { source: string; origin?: string | undefined }): string {
  if (s.source === "project") return s.origin === "claude" ? "Project (.claude)" : "Project";
  if (s.source === "user") return "You";
  return "Org";
}

function byRankThenHandle(a: MenuSkill, b: MenuSkill): number {
  const r = sourceRank(a) - sourceRank(b);
  if (r !== 0) return r;
  return a.handle < b.handle ? -1 : a.handle > b.handle ? 1 : 0;
}

/** Handles that begin with the word, then those that contain it, each by rank and handle; at most 8. */
export function skillMatches(skills: readonly MenuSkill[], typed: string): MenuSkill[] {
  const word = typed.toLowerCase();
  const first = skills.filter((s) => s.handle.startsWith(word)).sort(byRankThenHandle);
  const second = skills.filter((s) => !s.handle.startsWith(word) && s.handle.includes(word)).sort(byRankThenHandle);
  return [...first, ...second].slice(0, MENU_SKILLS_MAX);
}

function layerKind(name: string): string {
  if (name.startsWith("ws:")) return "project";
  if (name.startsWith("home:")) return "user";
  return "org";
}

/** "· overrides user, project" from the names of the layers a skill hides; "" for none. */
export function overridePhrase(shadows: readonly string[] | undefined): string {
  const kinds: string[] = [];
  for (const s of shadows ?? []) {
    const k = layerKind(s);
    if (!kinds.includes(k)) kinds.push(k);
  }
  return kinds.length === 0 ? "" : "· overrides " + kinds.join(", ");
}

/** "from .larkspur/skills and .claude/skills" for the project skills among the handles; "" for none. */
export function folderPhrase(config: unknown, handles: readonly string[]): string {
  const skills = list(isObject(config) ? config["skills"] : undefined).filter(isObject);
  const folders = new Set<string>();
  for (const h of handles) {
    const s = skills.find((k) => k["handle"] === h && k["source"] === "project");
    if (s) folders.add(s["origin"] === "claude" ? ".claude/skills" : ".larkspur/skills");
  }
  if (folders.size === 0) return "";
  return "from " + [...folders].sort().reverse().join(" and ");
}

/** "Weekly news summary" from "weekly_news-summary". */
export function skillTitle(handle: string): string {
  const t = handle.replace(/[-_]+/g, " ").trim();
  return t.charAt(0).toUpperCase() + t.slice(1);
}

/** The SKILL.md text without its front matter, from its first non-blank character. */
export function stripFrontMatter(md: string): string {
  const m = /^---\r?\n/.exec(md);
  if (!m) return md.replace(/^\s+/, "");
  const rest = md.slice(m[0].length);
  const close = /(^|\n)---/.exec(rest);
  if (!close) return md.replace(/^\s+/, "");
  let after = rest.slice(close.index + close[0].length);
  if (after.startsWith("\r")) after = after.slice(1);
  if (after.startsWith("\n")) after = after.slice(1);
  return after.replace(/^\s+/, "");
}

/** Why a skill or a setting was left out, as the local skills pane says it. */
export const REASON_TEXTS: Readonly<Record<string, string>> = {
  shadowed: "a nearer skill has the same name",
  command_clash: "a Larkspur command has that name",
  disabled: "turned off",
  source_off: "your organization turned this source off",
  policy_off: "your organization turned this off",
  unsealed: "changed outside Larkspur",
  pending_acceptance: "waiting for your yes",
  broken_link: "a link that leads nowhere",
  link_escape: "a link that leaves its folder",
  case_clash: "another folder differs only in case",
  no_skill_md: "no SKILL.md",
  too_large: "over 256 KiB",
  not_utf8: "not UTF-8",
  no_frontmatter: "no frontmatter",
  invalid_frontmatter: "its frontmatter can't be read",
  missing_field: "no name or no description",
  bad_name: "not a valid name",
  name_mismatch: "its name doesn't match its folder",
  description_too_long: "description over 1,024 characters",
};

export function reasonText(code: string): string {
  return REASON_TEXTS[code] ?? code.replace(/_/g, " ");
}
