// App previews the Hub runs for the chats (GET /previews). The ones that existed when the window opened
// are seen already; after each turn, the first new preview of that turn's chat opens beside it.

import { isObject, list, text } from "../json";

export class AppPreviews {
  /** Ids of the previews seen so far; null until the first listing, so nothing old ever opens. */
  private seen: Set<string> | null = null;

  get seeded(): boolean {
    return this.seen !== null;
  }

  /** The previews that already exist when the window opens. */
  seed(answer: unknown): void {
    this.seen = new Set(previewsOf(answer).map((p) => p.id));
  }

  /**
   * Marks every preview of the listing seen and gives the address of the first one not seen before
   * that belongs to `chatId` and is not destroyed, if any. Before the seeding nothing counts as new.
   */
  afterTurn(answer: unknown, chatId: string): string | undefined {
    const seen = this.seen;
    if (seen === null) return undefined;
    const fresh = previewsOf(answer).filter((p) => !seen.has(p.id));
    for (const p of fresh) seen.add(p.id);
    return fresh.find((p) => p.chatId === chatId && p.state !== "destroyed" && p.url !== "")?.url;
  }
}

function previewsOf(answer: unknown): { id: string; chatId: string; state: string; url: string }[] {
  return list(answer)
    .filter(isObject)
    .map((p) => ({
      id: text(p["preview_id"]) ?? "",
      chatId: text(p["session_id"]) ?? "",
      state: text(p["state"]) ?? "",
      url: text(p["url"]) ?? "",
    }))
    .filter((p) => p.id !== "");
}
