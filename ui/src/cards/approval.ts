// The pure rules of the approval, plan and to-do cards: outcome texts, the primary button, the reply.

import { isObject, list, text } from "../json";
import type { Approval, ApprovalAnswer } from "../transcript/transcript";

export type OutcomeIcon = "check" | "cross" | "refresh";

export function outcomeOf(answer: ApprovalAnswer, plan: boolean): { icon: OutcomeIcon; text: string } {
  switch (answer) {
    case "confirm":
      return { icon: "check", text: plan ? "Plan approved" : "Approved" };
    case "cancel":
      return { icon: "cross", text: "Cancelled" };
    case "typed":
      return { icon: "check", text: "Answered in the chat" };
    case "left":
      return { icon: "refresh", text: "Left behind (nothing ran)" };
  }
}

export interface ApprovalItemView {
  title: string;
  app: string;
  account: string;
  fields: { name: string; value: string }[];
  body: string;
}

export function fieldsOf(v: unknown): { name: string; value: string }[] {
  return list(v)
    .filter(isObject)
    .map((f) => ({ name: text(f["name"]) ?? "", value: valueText(f["value"]) }));
}

function valueText(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === undefined || v === null) return "";
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

export function itemsOf(approval: Approval): ApprovalItemView[] {
  if (approval.kind === "plan") return [];
  return list(approval.items)
    .filter(isObject)
    .map((i) => ({
      title: text(i["title"]) ?? "",
      app: text(i["app"]) ?? "",
      account: text(i["account"]) ?? "",
      fields: fieldsOf(i["fields"]),
      body: text(i["body"]) ?? "",
    }));
}

export const joinWhere = (parts: readonly string[]) => parts.filter((p) => p !== "").join(" · ");

export function cardWhere(approval: Approval): string {
  return approval.kind === "plan" ? joinWhere(["Plan", approval.account]) : joinWhere([approval.app, approval.account]);
}

export function itemWhere(item: ApprovalItemView, shared: Approval): string {
  return joinWhere([item.app !== shared.app ? item.app : "", item.account !== shared.account ? item.account : ""]);
}

export interface ApprovalReply {
  answer: "confirm";
  text: string;
  indexes?: number[];
}

/** The primary button of an action card: its text, whether it can be pressed, and what it sends. */
export function approveButton(kept: readonly boolean[]): { label: string; disabled: boolean; reply: ApprovalReply } {
  const total = kept.length;
  if (total === 0) return { label: "Approve", disabled: false, reply: { answer: "confirm", text: "Approve" } };
  const indexes = kept.flatMap((k, i) => (k ? [i] : []));
  if (indexes.length === total) {
    return { label: "Approve all", disabled: false, reply: { answer: "confirm", text: "Approve all" } };
  }
  return {
    label: `Approve ${indexes.length} of ${total}`,
    disabled: indexes.length === 0,
    reply: { answer: "confirm", text: `Approve ${indexes.map((i) => i + 1).join(", ")}`, indexes },
  };
}

export const STEP_TEXTS: Record<string, string> = {
  pending: "Not started",
  running: "Running",
  done: "Done",
  failed: "Failed",
  waiting: "Waiting for your reply",
  skipped: "Skipped",
};

export const PLAN_BUTTONS: Record<string, [answer: string, text: string][]> = {
  confirm: [
    ["confirm", "Go ahead"],
    ["cancel", "Cancel"],
  ],
  retry: [
    ["retry", "Try again"],
    ["cancel", "Stop here"],
  ],
};

export const TODO_STATES: Record<string, { state: string; text: string }> = {
  pending: { state: "pending", text: "Not started" },
  in_progress: { state: "running", text: "In progress" },
  done: { state: "done", text: "Done" },
};
