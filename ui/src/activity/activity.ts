// The Activity panel's texts: the categories, the Stop all sentence and the dates of the record.

import { obj, text } from "../json";

export const CATEGORY_LABELS: Record<string, string> = {
  write: "Writes",
  send: "Sends",
  run: "Runs",
  deploy: "Deploys",
  schedule: "Schedules",
  workspace: "Folder",
  approval: "Approvals",
  refusal: "Refusals",
  stop: "Stop all",
};

/** The Stop all state as one sentence, shared by the panel, the banner and the chat command. */
export function stopStateText(state: unknown, now?: Date, locale?: string): string {
  const s = obj(state);
  if (s["stopped"] !== true) return "Stop all: off.";
  const said = (part: unknown) => hubSentence(text(obj(part)["said"]) ?? "", now, locale);
  const parts: string[] = [];
  const user = s["user"];
  if (user !== null && user !== undefined) parts.push(`yours (${said(user)})`);
  const org = s["org"];
  if (org !== null && org !== undefined) {
    parts.push(`your organization's (${said(org)})${s["org_admin"] === true ? "" : ": an admin of it lifts it"}`);
  }
  return `Stop all is on — schedules paused, no write runs: ${parts.join("; ")}.`;
}

const HOUR_MINUTE = { hour: "2-digit", minute: "2-digit" } as const;

/** A date and time of the record in the user's locale; a text that is no date stays as it came. */
export function activityDate(value: string, locale?: string): string {
  const d = new Date(value);
  if (value === "" || Number.isNaN(d.getTime())) return value;
  return d.toLocaleString(locale, { month: "short", day: "numeric", ...HOUR_MINUTE });
}

/** One date and time of the Hub in the user's time zone: the time alone on today's date, else with the date. */
export function localTime(value: string, now: Date = new Date(), locale?: string): string {
  const d = new Date(value);
  if (value === "" || Number.isNaN(d.getTime())) return value;
  return d.toDateString() === now.toDateString() ? d.toLocaleTimeString(locale, HOUR_MINUTE) : activityDate(value, locale);
}

// A date and time as the Hub writes it into its own sentences (2026-12-31T13:02:49Z, with or
// without seconds and their fraction, in UTC or with an offset), standing as a word of the sentence:
// after the start, a blank or an opening bracket, and before the end or a blank, with only closing
// marks between. One inside a name or a path ("db-2026-12-31T13:02:49Z.sql") is part of that name.
const HUB_TIME =
  /(?<=^|[\s(\[])\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})(?=[,;:.!?)\]]*(?:$|\s))/g;
// Quoted spans of a sentence: what they hold is quoted as it is.
const QUOTED = /"[^"]*"|“[^”]*”|`[^`]*`|(?<![\w'])'[^']*'(?![\w'])/g;

/**
 * A sentence of the Hub (a Stop all `said`, a schedules notice) with its own times in the user's
 * time zone (localTime). Only the Hub's sentences go through here, never a failure's text: names and
 * paths carry times too, and a quoted name or a path keeps its time as written.
 */
export function hubSentence(value: string, now: Date = new Date(), locale?: string): string {
  const quoted = [...value.matchAll(QUOTED)].map((q) => [q.index, q.index + q[0].length] as const);
  return value.replace(HUB_TIME, (found: string, at: number) =>
    quoted.some(([from, to]) => at >= from && at < to) ? found : localTime(found, now, locale),
  );
}

/** Whether the user's own stop may be lifted here (a stop the Hub's operator set may not). */
export function userStopResumable(state: unknown): boolean {
  const user = obj(state)["user"];
  return user !== null && user !== undefined && text(obj(user)["by"]) !== "operator";
}
