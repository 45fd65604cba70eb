// Chats of the sidebar grouped by the local day of their last change.

export interface ChatItem {
  id: string;
  title?: string | null;
  updated_at?: string | null;
  assistant?: { name?: string; emoji?: string | null; deleted?: boolean } | null;
}

export type DayGroup = "Today" | "Yesterday" | "Previous 7 days" | "Older";

export const DAY_GROUPS: readonly DayGroup[] = ["Today", "Yesterday", "Previous 7 days", "Older"];

// Local midnight of the calendar day `daysBack` days before t's. Days are counted on the calendar, not
// as 24 hours: around a clock change a day lasts 23 or 25 hours, and yesterday's chats stay yesterday's.
function localMidnight(t: Date, daysBack = 0): number {
  return new Date(t.getFullYear(), t.getMonth(), t.getDate() - daysBack).getTime();
}

export function dayGroupOf(updatedAt: string | null | undefined, now: Date): DayGroup {
  const at = new Date(updatedAt ?? "");
  // An unreadable date sorts with the oldest chats rather than pretending to be recent.
  if (Number.isNaN(at.getTime())) return "Older";
  const day = localMidnight(at);
  if (day >= localMidnight(now)) return "Today";
  if (day >= localMidnight(now, 1)) return "Yesterday";
  if (day >= localMidnight(now, 7)) return "Previous 7 days";
  return "Older";
}

export function groupChats<C extends ChatItem>(
  chats: readonly C[],
  now: Date,
): { label: DayGroup; chats: C[] }[] {
  const groups = new Map<DayGroup, C[]>();
  for (const c of chats) {
    const g = dayGroupOf(c.updated_at, now);
    const list = groups.get(g) ?? [];
    list.push(c);
    groups.set(g, list);
  }
  return DAY_GROUPS.filter((g) => groups.has(g)).map((label) => ({ label, chats: groups.get(label) ?? [] }));
}

export function chatTitle(c: ChatItem): string {
  return c.title ? c.title : "Untitled";
}
