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
  const said = (part: unknown) => withLocalTimes(text(obj(part)["said"]) ?? "", now, locale);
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

// A date and time as the Hub writes them into its texts: 2026-12-31T13:02:49Z, with or without
// seconds and their fraction, in UTC or with an offset.
const HUB_TIME = /\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})(?!\w)/g;

/**
 * A text of the Hub with each date and time in it written as the record writes them, in the user's
 * time zone: the time alone on today's date ("since 01:02 PM"), else with the date (activityDate).
 */
export function withLocalTimes(value: string, now: Date = new Date(), locale?: string): string {
  return value.replace(HUB_TIME, (found) => {
    const d = new Date(found);
    if (Number.isNaN(d.getTime())) return found;
    return d.toDateString() === now.toDateString() ? d.toLocaleTimeString(locale, HOUR_MINUTE) : activityDate(found, locale);
  });
}

/** Whether the user's own stop may be lifted here (a stop the Hub's operator set may not). */
export function userStopResumable(state: unknown): boolean {
  const user = obj(state)["user"];
  return user !== null && user !== undefined && text(obj(user)["by"]) !== "operator";
}
