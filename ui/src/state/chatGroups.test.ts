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

// On the day after clocks went back, yesterday's midnight lies 25 hours before today's: counting 24
// hours a day put yesterday's chats under "Previous 7 days" (and a week's first day under "Older").
describe("chats by day around a clock change", () => {
  const zone = process.env["TZ"];
  afterAll(() => {
    if (zone === undefined) delete process.env["TZ"];
    else process.env["TZ"] = zone;
  });

  type Moment = [month: number, day: number, hour: number, minute: number];
  // Each case: the zone, the change's day (month from 0), now, the chat's last change, its group.
  it.each<[string, string, [month: number, day: number], Moment, Moment, string]>([
    ["the day after clocks go back: yesterday", "Europe/London", [9, 25], [9, 26, 10, 0], [9, 25, 0, 30], "Yesterday"],
    ["the day after clocks go back: the day before", "Europe/London", [9, 25], [9, 26, 10, 0], [9, 24, 23, 30], "Previous 7 days"],
    ["a week after clocks go back: its first day", "Europe/London", [9, 25], [9, 31, 10, 0], [9, 24, 0, 30], "Previous 7 days"],
    ["a week after clocks go back: the day before it", "Europe/London", [9, 25], [9, 31, 10, 0], [9, 23, 23, 59], "Older"],
    ["the day after clocks go forward: yesterday", "Europe/London", [2, 29], [2, 30, 10, 0], [2, 29, 0, 0], "Yesterday"],
    ["the day after clocks go forward: the day before", "Europe/London", [2, 29], [2, 30, 10, 0], [2, 28, 23, 59], "Previous 7 days"],
    ["a week after clocks go forward: its first day", "Europe/London", [2, 29], [3, 5, 10, 0], [2, 29, 0, 0], "Previous 7 days"],
    ["a week after clocks go forward: the day before it", "Europe/London", [2, 29], [3, 5, 10, 0], [2, 28, 23, 59], "Older"],
    ["the day after clocks go back in New York: yesterday", "America/New_York", [10, 1], [10, 2, 9, 0], [10, 1, 0, 15], "Yesterday"],
    ["the day after clocks go forward in New York: yesterday", "America/New_York", [2, 8], [2, 9, 9, 0], [2, 8, 0, 0], "Yesterday"],
  ])("%s", (_n, tz, change, now, updated, group) => {
    process.env["TZ"] = tz;
    const at = ([m, d, h, mi]: Moment) => new Date(2026, m, d, h, mi);
    const [m, d] = change;
    // The zone really changes its clocks on that day, or the case proves nothing.
    expect(new Date(2026, m, d - 1, 12).getTimezoneOffset()).not.toBe(new Date(2026, m, d + 1, 12).getTimezoneOffset());
    expect(dayGroupOf(at(updated).toISOString(), at(now))).toBe(group);
  });
});
