import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import { activityDate, hubSentence, stopStateText } from "./activity";
import { ActivityPanel, type ActivityBridge } from "./ActivityPanel";

describe("the Stop all sentence", () => {
  it.each([
    [null, "Stop all: off."],
    [{ stopped: false, user: { said: "x" } }, "Stop all: off."],
    [
      { stopped: true, user: { said: "since 9:00" }, org: { said: "by Bo" }, org_admin: false },
      "Stop all is on — schedules paused, no write runs: yours (since 9:00); your organization's (by Bo): an admin of it lifts it.",
    ],
    [{ stopped: true, user: null, org: { said: "audit" }, org_admin: true }, "Stop all is on — schedules paused, no write runs: your organization's (audit)."],
  ])("%j reads %j", (state, sentence) => {
    expect(stopStateText(state)).toBe(sentence);
  });

  // The stand-in Hub's "since 2026-12-31T13:02:49Z" showed raw in the banner.
  it("writes the Hub's times in the user's time zone, the date only on another day", () => {
    const at = new Date(2026, 11, 31, 13, 2, 49);
    const iso = at.toISOString();
    const sameDay = new Date(2026, 11, 31, 18, 0);
    const nextDay = new Date(2027, 0, 1, 9, 0);
    const state = { stopped: true, user: { said: `since ${iso}: audit` }, org: null };
    expect(stopStateText(state, sameDay, "en-US")).toBe("Stop all is on — schedules paused, no write runs: yours (since 01:02 PM: audit).");
    expect(hubSentence(`since ${iso}`, nextDay, "en-US")).toBe("since Dec 31, 01:02 PM");
  });

  it.each([
    ["no time here", "no time here"],
    ["version 2026-12-31", "version 2026-12-31"],
    ["at 2026-12-31T13:02", "at 2026-12-31T13:02"],
    ["a.2026-12-31T13:02:49Zb", "a.2026-12-31T13:02:49Zb"],
    // Names and paths that hold a time, and quoted names.
    ["kept backups/db-2026-12-31T13:02:49Z.sql", "kept backups/db-2026-12-31T13:02:49Z.sql"],
    ["kept 2026-12-31T13:02:49Z.sql", "kept 2026-12-31T13:02:49Z.sql"],
    ["kept /srv/2026-12-31T13:02:49Z", "kept /srv/2026-12-31T13:02:49Z"],
    ['kept "run 2026-12-31T13:02:49Z"', 'kept "run 2026-12-31T13:02:49Z"'],
    ["kept `2026-12-31T13:02:49Z` and '2026-12-31T13:02:49Z'", "kept `2026-12-31T13:02:49Z` and '2026-12-31T13:02:49Z'"],
  ])("leaves %j alone", (value, shown) => {
    expect(hubSentence(value, new Date(2026, 11, 31), "en-US")).toBe(shown);
  });

  it.each(["2026-12-31T13:02:49Z", "2026-12-31T13:02:49.123Z", "2026-12-31T13:02Z", "2026-12-31T14:02:49+01:00", "2026-12-31T14:02:49+0100"])(
    "writes %j without its raw form",
    (raw) => {
      const shown = hubSentence(`since ${raw}, twice: (${raw}).`, new Date(2020, 0, 1), "en-US");
      const date = new Date(raw).toLocaleString("en-US", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
      expect(shown).toBe(`since ${date}, twice: (${date}).`);
    },
  );

  it("keeps a date it can't read as it came", () => {
    expect(activityDate("yesterday")).toBe("yesterday");
    expect(activityDate("2026-05-04T09:07:00Z", "en-US")).toMatch(/^May 4, \d\d:\d\d (AM|PM)$/);
  });
});

function bridge(over: Record<string, unknown> = {}) {
  const pages: Record<string, { items: object[]; next: string | null }> = {
    "": { items: [{ id: "1", title: "Wrote report.md", at: "nope", category: "write", ok: true, session_id: "c1", session_title: "Q3" }], next: "k1" },
    k1: { items: [{ id: "2", title: "Sent a mail", at: "2026-01-01T00:00:00Z", category: "send", ok: false, detail: { error: "bounced" } }], next: null },
  };
  const b = {
    confirm: vi.fn(async (_message: string) => true),
    activity: vi.fn(async (_c: readonly string[], before?: string | null) => pages[before ?? ""] ?? { items: [], next: null }),
    schedules: vi.fn(async () => [
      { id: "s1", automation: "Digest", when: "daily", paused: { reason: "org_stopped", said: "by admin" }, next_run_at: "", last_run: { status: "ok", error: null } },
      { id: "s2", automation: "Sync", when: "hourly", paused: { reason: "failing", said: "3 errors" }, next_run_at: "", last_run: { status: "failed", error: "timeout" } },
    ]),
    stopState: vi.fn(async () => ({ stopped: true, user: { said: "ops", by: "operator" }, org: null, org_admin: true })),
    stopAll: vi.fn(async () => ({ state: { stopped: true, user: { said: "now", by: "me" }, org: { said: "now" }, org_admin: true } })),
    resumeAll: vi.fn(async () => ({ state: { stopped: false, user: null, org: null, org_admin: true } })),
    resumeSchedule: vi.fn(async (id: string) => ({ id, automation: "Sync", when: "hourly", paused: null, next_run_at: "", last_run: null })),
  };
  return Object.assign(b, over) as typeof b;
}

function panel(b: ActivityBridge, openWaits: string | null = null) {
  const actions = { onClose: vi.fn(), onStopChanged: vi.fn(), onOpenChat: vi.fn() };
  render(<ActivityPanel bridge={b} version={0} {...actions} openWaits={openWaits} />);
  return actions;
}

describe("the Activity panel", () => {
  it("filters by categories in one query, pages with Older and opens an item's chat", async () => {
    const b = bridge();
    const actions = panel(b);
    await act(() => settle());
    const filter = screen.getByRole("group", { name: "Filter" });
    fireEvent.click(within(filter).getByRole("button", { name: "Writes" }));
    fireEvent.click(within(filter).getByRole("button", { name: "Deploys" }));
    await act(() => settle());
    expect(b.activity.mock.calls.map((c) => c[0])).toEqual([[], ["write"], ["write", "deploy"]]);
    expect(within(filter).getByRole("button", { name: "Deploys" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Older" }));
    await act(() => settle());
    expect(b.activity.mock.calls.at(-1)).toEqual([["write", "deploy"], "k1"]);
    const rows = screen.getAllByTestId("activity-item");
    expect(rows.map((r) => [r.className, r.querySelector(".muted")?.textContent])).toEqual([
      ["activity-row", "nope · Writes"],
      ["activity-row failed", expect.stringMatching(/ · Sends · bounced$/)],
    ]);
    expect(screen.queryByRole("button", { name: "Older" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open chat: Q3" }));
    expect(actions.onOpenChat).toHaveBeenCalledWith("c1");
  });

  it("closes an item's chat while a reply runs in the open chat, saying why", async () => {
    const actions = panel(bridge(), "A reply is still running: stop it, or wait for it to finish.");
    await act(() => settle());
    const open = screen.getByRole("button", { name: "Open chat: Q3" });
    fireEvent.click(open);
    expect(actions.onOpenChat).not.toHaveBeenCalled();
    expect([(open as HTMLButtonElement).disabled, open.title]).toEqual([true, "A reply is still running: stop it, or wait for it to finish."]);
  });

  it("keeps an operator's stop, offers Resume only for schedules paused for another reason, and stops the organisation", async () => {
    const b = bridge();
    const actions = panel(b);
    await act(() => settle());
    const stop = screen.getByRole("region", { name: "Stop all" });
    expect(within(stop).getByRole("button", { name: "Resume" })).toHaveProperty("disabled", true);
    const schedules = screen.getByRole("region", { name: "Schedules" });
    const rows = within(schedules).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual(["Digest · dailyPaused: by admin · last run ok", "Sync · hourlyPaused: 3 errors · last run failedtimeoutResume"]);
    fireEvent.click(within(rows[1] as HTMLElement).getByRole("button", { name: "Resume" }));
    await act(() => settle());
    expect(b.resumeSchedule).toHaveBeenCalledWith("s2");
    expect(within(schedules).getAllByRole("listitem")[1]?.textContent).toBe("Sync · hourlyNext: ");

    fireEvent.click(within(stop).getByRole("button", { name: "Stop organization" }));
    await act(() => settle());
    expect(b.confirm.mock.calls[0]?.[0]).toMatch(/^Stop Larkspur for your whole organization\?/);
    expect(b.stopAll).toHaveBeenCalledWith(true, "");
    expect(actions.onStopChanged).toHaveBeenCalledWith(expect.objectContaining({ stopped: true }));
    expect(within(stop).getByRole("button", { name: "Resume organization" })).toBeTruthy();
    expect(within(stop).getByRole("button", { name: "Resume" })).toHaveProperty("disabled", false);
  });

  it("asks and stops once however fast Stop everything is clicked", async () => {
    const b = bridge({ stopState: vi.fn(async () => ({ stopped: false, user: null, org: null, org_admin: false })) });
    panel(b);
    await act(() => settle());
    const stop = screen.getByRole("button", { name: "Stop everything" });
    fireEvent.click(stop);
    fireEvent.click(stop);
    await act(() => settle());
    expect([b.confirm.mock.calls.length, b.stopAll.mock.calls.length]).toEqual([1, 1]);
  });

  it("tells a failed read and a failed stop in their own sentences", async () => {
    const b = bridge({
      activity: vi.fn(async () => Promise.reject({ message: "unreachable: down" })),
      stopState: vi.fn(async () => ({ stopped: false, user: null, org: null, org_admin: false })),
      stopAll: vi.fn(async () => Promise.reject({ message: "http 500: no" })),
    });
    panel(b);
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("Couldn't read the Activity: unreachable: down");
    expect(screen.queryByRole("button", { name: "Stop organization" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop everything" }));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("Couldn't stop: http 500: no");
  });
});
