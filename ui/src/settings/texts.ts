// The texts the account panes derive from what the Hub answers: the organisation's policy as terms and
// values, and the devices' hints.

import { list, num, obj, text } from "../json";

/** A date and time text in the user's locale, as a date; undefined when it can't be read. */
export function localDate(value: unknown, locale?: string): string | undefined {
  if (typeof value !== "string" || value === "") return undefined;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? undefined : d.toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
}

/** A device's name in the list; a computer that names itself "this computer" is not told so twice. */
export function deviceName(label: string, current: boolean): string {
  const name = label || "Unnamed device";
  return current && name.trim().toLowerCase() !== "this computer" ? `${name} (this computer)` : name;
}

/** "Last used …": the last use, else the sign-in, else never. */
export function deviceHint(device: Record<string, unknown>, locale?: string): string {
  return `Last used ${localDate(device["last_used_at"], locale) ?? localDate(device["created_at"], locale) ?? "never"}`;
}

export function timePerMessage(seconds: unknown): string {
  const s = num(seconds);
  if (s === undefined) return "20 minutes (Larkspur's default)";
  if (s % 60 === 0) return s === 60 ? "1 minute" : `${s / 60} minutes`;
  return `${s} s`;
}

const EXTERNAL: Record<string, string> = { allow: "Allowed", card: "Asks first", forbid: "Never" };

const joined = (v: unknown): string =>
  list(v)
    .filter((x): x is string => typeof x === "string")
    .join(", ");

/** The policy card's terms and values, in order. */
export function policyRows(policy: unknown): [string, string][] {
  const p = obj(policy);
  const maxMode = text(p["max_mode"]) ?? "";
  const domains = joined(p["own_domains"]);
  const limit = (v: unknown) => (num(v) === undefined ? "No limit" : String(num(v)));
  return [
    ["Highest permission mode", maxMode === "free" ? "Fully free" : maxMode.replace("_", " ")],
    ["Never run", joined(p["forbid"]) || "Nothing"],
    ["Always ask", joined(p["card"]) || "Only deletes, bulk sends, production deploys and schedule removals"],
    ["Deploys that ask", p["deploy_card"] === "all" ? "Every deploy" : "Production"],
    ["Sending outside", domains ? `${domains}: ${EXTERNAL[text(p["external"]) ?? ""] ?? text(p["external"]) ?? ""}` : "No rule"],
    ["Asks above", `${num(p["bulk_recipients"]) ?? 0} recipients`],
    ["Writes without asking, per message", limit(p["turn_writes"])],
    ["Writes per day", limit(p["day_writes"])],
    ["Time per message", timePerMessage(p["turn_s"])],
  ];
}

/** The policy answer's hint under the card's heading. */
export function policyHint(answer: Record<string, unknown>): string {
  const base = answer["set"] === true ? "Set by your organization's admins." : "Larkspur's defaults: your organization set none.";
  return answer["admin"] === true ? `${base} You are an admin: change it with \`larkspur policy set\`.` : base;
}
