// The Activity panel's texts: the categories, the Stop all sentence and the dates of the record.

import { obj, text } from "../chat/json";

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
export function stopStateText(state: unknown): string {
  const s = obj(state);
  if (s["stopped"] !== true) return "Stop all: off.";
  const parts: string[] = [];
  const user = s["user"];
  if (user !== null && user !== undefined) parts.push(`yours (${text(obj(user)["said"]) ?? ""})`);
  const org = s["org"];
  if (org !== null && org !== undefined) {
    parts.push(`your organization's (${text(obj(org)["said"]) ?? ""})${s["org_admin"] === true ? "" : ": an admin of it lifts it"}`);
  }
  return `Stop all is on — schedules paused, no write runs: ${parts.join("; ")}.`;
}

/** A date and time of the record in the user's locale; a text that is no date stays as it came. */
export function activityDate(value: string, locale?: string): string {
  const d = new Date(value);
  if (value === "" || Number.isNaN(d.getTime())) return value;
  return d.toLocaleString(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** Whether the user's own stop may be lifted here (a stop the Hub's operator set may not). */
export function userStopResumable(state: unknown): boolean {
  const user = obj(state)["user"];
  return user !== null && user !== undefined && text(obj(user)["by"]) !== "operator";
}
