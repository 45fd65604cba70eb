import { chatTitle, dayGroupOf, groupChats } from "./chatGroups";

describe("chats by day", () => {
  const now = new Date(2026, 5, 15, 10, 30);
  const at = (d: number, h = 12, m = 0) => new Date(2026, 5, d, h, m).toISOString();

  it.each([
    [at(14, 23, 59), "Yesterday"],
    [at(15, 0, 0), "Today"],
    [at(20), "Today"],
    [at(8, 0, 0), "Previous 7 days"],
    [new Date(2026, 5, 7, 23, 59).toISOString(), "Older"],
    ["not a date", "Older"],
  ])("%s falls in %s", (updated, group) => {
    expect(dayGroupOf(updated, now)).toBe(group);
  });

  it("keeps the Hub's order inside a group and shows no empty group", () => {
    const chats = [
      { id: "a", updated_at: at(15) },
      { id: "b", updated_at: at(1) },
      { id: "c", updated_at: at(15, 1) },
    ];
    expect(groupChats(chats, now).map((g) => [g.label, g.chats.map((c) => c.id)])).toEqual([
      ["Today", ["a", "c"]],
      ["Older", ["b"]],
    ]);
    expect(chatTitle({ id: "x" })).toBe("Untitled");
  });
});
