// The record a permission card reads, made from the native side's "ask" answer to a client call.

import { isObject, list, obj, text, type JsonObject } from "../json";
import { callLabel } from "./kinds";

export interface ClientCallAskInfo {
  message: string;
  rule: string;
  subject: string;
  sandboxed: boolean;
  for?: string;
  command?: string;
  argv?: string[];
  handle?: string;
  source?: string;
  version?: string;
  org?: string;
  reason?: "secrets";
  failed?: boolean;
  declined?: string;
  secrets?: string[];
}

export interface ClientCallAsk {
  ok: false;
  ask: ClientCallAskInfo;
}

const textOr = (v: unknown): string => text(v) ?? "";
const nonEmpty = (v: unknown): string | undefined => {
  const t = text(v);
  return t !== undefined && t !== "" ? t : undefined;
};

/** The ask of an answer whose error is of the kind "ask"; undefined for any other answer. */
export function toClientCallAsk(answer: unknown): ClientCallAsk | undefined {
  if (!isObject(answer) || answer["ok"] !== false || !isObject(answer["error"])) return undefined;
  const e = answer["error"];
  if (e["kind"] !== "ask") return undefined;
  const ask: ClientCallAskInfo = {
    message: textOr(e["message"]),
    rule: textOr(e["rule"]),
    subject: textOr(e["subject"]),
    sandboxed: e["sandboxed"] === true,
  };
  const purpose = nonEmpty(e["for"]);
  if (purpose !== undefined) {
    ask.for = purpose;
    ask.command = textOr(e["command"]);
  }
  if (Array.isArray(e["argv"])) ask.argv = e["argv"].map((x) => String(x));
  const handle = nonEmpty(e["handle"]);
  if (handle !== undefined) {
    ask.handle = handle;
    ask.source = textOr(e["source"]);
  }
  const version = nonEmpty(e["version"]);
  if (version !== undefined) ask.version = version;
  const org = nonEmpty(e["org"]);
  if (org !== undefined) ask.org = org;
  if (e["reason"] === "secrets") {
    ask.reason = "secrets";
    ask.failed = e["failed"] === true;
    ask.declined = textOr(e["declined"]);
    ask.secrets = list(e["secrets"]).filter((x): x is string => typeof x === "string");
  }
  return { ok: false, ask };
}

/** The bridge's form: an ask answer becomes its ask record, every other answer passes unchanged. */
export function askOrAnswer(answer: unknown): unknown {
  return toClientCallAsk(answer) ?? answer;
}

export function isAsk(result: unknown): result is ClientCallAsk {
  return isObject(result) && isObject(result["ask"]);
}

/** Reads an ask record back from a loosely typed value (the shell keeps pending asks as JSON). */
export function askInfo(v: unknown): ClientCallAskInfo {
  const o = obj(v);
  return toClientCallAsk({ ok: false, error: { ...o, kind: "ask" } })?.ask ?? {
    message: "",
    rule: "",
    subject: "",
    sandboxed: false,
  };
}

function joinNames(names: readonly string[]): string {
  if (names.length === 0) return "the folder's secret files";
  if (names.length === 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1] ?? ""}`;
}

export function skillVersionTitle(ask: ClientCallAskInfo): string {
  return `Run scripts of your organization's skill /${ask.handle ?? ""} v${ask.version ?? ""}?`;
}

/** The card's title, also the body of the notice that asks for the user's attention. */
export function askText(call: JsonObject, ask: ClientCallAskInfo): string {
  if (ask.reason === "secrets") return `${ask.subject} needs to read ${joinNames(ask.secrets ?? [])}`;
  if (ask.for === "skill.version") return skillVersionTitle(ask);
  if (ask.for === "browser.install") return ask.command || "Install Larkspur's browser";
  const kind = textOr(call["kind"]);
  if (kind === "skill.run" && ask.argv && ask.argv.length > 0) return ask.argv.join(" ");
  return callLabel(kind, call["args"]);
}
