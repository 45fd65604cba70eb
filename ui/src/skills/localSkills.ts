// The pieces of the local skills and proposals panes that are plain logic: the policy read from the
// account record, the notes about sources that are off, the rows of the folder's configuration, the
// proposal labels and the diff's line kinds.

import { isObject, list, num, text, type JsonObject } from "../json";
import { reasonText } from "./skills";

export interface PanePolicy {
  skill_sources: unknown;
  project_rules: unknown;
  max_mode: string | null;
}

/** The policy of the account record (`me`), as the local configuration takes it. */
export function policyFromMe(me: JsonObject | null): PanePolicy {
  const skills = me && isObject(me["skills"]) ? me["skills"] : {};
  const modes = me ? me["permission_modes"] : undefined;
  let max_mode: string | null = null;
  if (Array.isArray(modes)) {
    max_mode = ["free", "workspace", "accept_edits", "ask"].find((m) => modes.includes(m)) ?? "ask";
  }
  return { skill_sources: skills["sources"] ?? null, project_rules: skills["project_rules"] ?? null, max_mode };
}

const SOURCE_NAMES: Record<string, string> = {
  project: "Project skills",
  user: "Your skills",
};

/** "Project skills and Your skills are off: {note}" when the sources leave project or user out. */
export function sourcesOffNote(skills: JsonObject | null): string | undefined {
  if (!skills || !Array.isArray(skills["sources"])) return undefined;
  const sources = skills["sources"];
  const off = ["project", "user"].filter((s) => !sources.includes(s)).map((s) => SOURCE_NAMES[s]);
  if (off.length === 0) return undefined;
  const note = text(skills["note"]);
  return `${off.join(" and ")} are off${note ? `: ${note}` : "."}`;
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? `1 ${one}` : `${n} ${many}`;
}

/** The skills the pane lists: the answer's skills that are not the organisation's. */
export function localSkillsOf(config: unknown): JsonObject[] {
  return list(isObject(config) ? config["skills"] : undefined).filter(
    (s): s is JsonObject => isObject(s) && s["source"] !== "org",
  );
}

export function leftOutLine(r: JsonObject): { path: string; reason: string; by?: string } {
  const by = text(r["by"]);
  const out: { path: string; reason: string; by?: string } = {
    path: text(r["path"]) ?? "",
    reason: reasonText(text(r["reason"]) ?? ""),
  };
  if (by !== undefined) out.by = by;
  return out;
}

/** "{home}/skills", or the usual place when the program has no home folder. */
export function homeFolder(config: unknown): string | undefined {
  const home = isObject(config) && isObject(config["home"]) ? text(config["home"]["home"]) : undefined;
  return home && home !== "" ? home : undefined;
}

export function instructionsLine(settings: JsonObject, locale?: string): string {
  const ui = settings["user_instructions"];
  if (!isObject(ui)) return "none";
  const chars = num(ui["chars"]) ?? 0;
  return `${chars.toLocaleString(locale)} characters${ui["cut"] === true ? " (cut)" : ""}`;
}

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  proposed: "Waiting",
  published: "Published",
  rejected: "Rejected",
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

export type DiffKind = "head" | "hunk" | "added" | "removed" | "plain";

export function diffLines(diff: string): { kind: DiffKind; text: string }[] {
  const body = diff.endsWith("\n") ? diff.slice(0, -1) : diff;
  return body.split("\n").map((line) => {
    let kind: DiffKind = "plain";
    if (line.startsWith("+++") || line.startsWith("---")) kind = "head";
    else if (line.startsWith("@@")) kind = "hunk";
    else if (line.startsWith("+")) kind = "added";
    else if (line.startsWith("-")) kind = "removed";
    return { kind, text: line };
  });
}

/** Error texts of the panes' calls, without a leading "Error: ". */
export function paneError(e: unknown): string {
  const t = e instanceof Error ? e.message : isObject(e) && typeof e["message"] === "string" ? e["message"] : String(e);
  return t.replace(/^Error: /, "");
}
