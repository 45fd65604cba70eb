import { render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { initialShellState, type ShellState } from "../state/shellState";
import { ConnectBanner, ErrorBanner, SchedulesBanner, StopAllBanner } from "./Banners";
import type { PanelFlows } from "./panelFlows";
import { UpdateBanner } from "./UpdateBanner";

// Banners rewrote every ISO time in their texts, so an error naming a backup file named a file that
// doesn't exist. Only the times the Hub places in its own sentences are the user's to read locally.
describe("the times in the banners", () => {
  const iso = "2020-03-14T13:02:49Z";
  const local = new Date(iso).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
  const path = "backups/db-2020-03-14T13:02:49Z.sql";
  const panels = {} as PanelFlows;
  const shell = (over: Partial<ShellState>): ShellState => ({ ...initialShellState(), ...over });
  const stop = (said: string) => shell({ stopState: { stopped: true, user: { said, by: "operator" }, org: null, org_admin: false } });
  const noop = () => undefined;

  // Each case: the banner and what it reads, without its buttons.
  it.each<[string, ReactElement, string]>([
    // What the program only passes on: a failure's text, a connect text, release notes.
    ["an error naming a path", <ErrorBanner text={`Couldn't save ${path}: no space left on device`} onDismiss={noop} />, `Couldn't save ${path}: no space left on device`],
    ["an error naming a file that is a time", <ErrorBanner text={`Couldn't open ${iso}: not a regular file`} onDismiss={noop} />, `Couldn't open ${iso}: not a regular file`],
    ["a connect text", <ConnectBanner text={`Couldn't connect: ${iso}.lock is held`} onDismiss={noop} />, `Couldn't connect: ${iso}.lock is held`],
    // The Hub's own sentences: its times read locally, a name or path inside them stays as written.
    ["the Stop all since", <StopAllBanner s={stop(`since ${iso}`)} panels={panels} />, `Stop all is on — schedules paused, no write runs: yours (since ${local}).`],
    [
      "a Stop all reason naming a path",
      <StopAllBanner s={stop(`since ${iso}: restoring ${path}`)} panels={panels} />,
      `Stop all is on — schedules paused, no write runs: yours (since ${local}: restoring ${path}).`,
    ],
    ["a notice's time", <SchedulesBanner s={shell({ notices: [{ id: 1, text: `Digest failed at ${iso}.` }] })} panels={panels} />, `Digest failed at ${local}.`],
    [
      "a notice naming files",
      <SchedulesBanner s={shell({ notices: [{ id: 1, text: `Backup failed (${iso}): "${iso}" and ${path} are kept, as is ${iso}.sql` }] })} panels={panels} />,
      `Backup failed (${local}): "${iso}" and ${path} are kept, as is ${iso}.sql`,
    ],
  ])("%s", (_n, banner, shown) => {
    const { container } = render(banner);
    expect(container.querySelector(".banner > span")?.textContent).toBe(shown);
  });

  it("leaves the times in an update's notes as the release wrote them", async () => {
    const notes = `Restores ${path} and ${iso}.`;
    render(<UpdateBanner backend={{ checkUpdate: async () => ({ version: "2", current: "1", notes, installable: false }), openUrl: async () => undefined }} />);
    expect((await screen.findByRole("status", { name: "Update available" })).querySelector("span")?.textContent).toBe(
      `Larkspur 2 is available (you have 1). ${notes}`,
    );
  });
});
