// What waits for the user: unanswered approvals and permission cards, each with a key that is
// announced once for the life of the window.

import { askInfo, askText } from "../calls/ask";
import type { ChatMessage } from "../transcript/transcript";
import type { PendingAsk } from "../state/shellState";

export interface AttentionItem {
  key: string;
  title: string;
  body: string;
}

function firstLine(text: string): string {
  for (const line of text.split("\n")) {
    const t = line.replace(/[*_#>`]/g, "").trim();
    if (t !== "") return t;
  }
  return "";
}

export function attentionItems(messages: readonly ChatMessage[], asks: readonly PendingAsk[]): AttentionItem[] {
  const items: AttentionItem[] = [];
  for (const m of messages) {
    if (m.role !== "assistant" || m.status !== "done" || !m.approval || m.approval.answer !== undefined) continue;
    items.push({
      key: "approval:" + (m.serverId ?? m.id),
      title: "Larkspur needs your approval",
      body: m.approval.title || firstLine(m.approval.text) || "A step is waiting for your yes.",
    });
  }
  for (const a of asks) {
    // The notice says what the card's title says.
    items.push({ key: `permission:${a.id}`, title: "Larkspur needs your permission", body: askText(a.call, askInfo(a.ask)) });
  }
  return items;
}
