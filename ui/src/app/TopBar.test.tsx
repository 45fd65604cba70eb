import { fireEvent, render, screen, within } from "@testing-library/react";
import { TopBar, type TopBarProps } from "./TopBar";
import { barFits, type BarId } from "./topBarFit";

describe("the top bar's fits", () => {
  const steps = (present: BarId[]) => barFits(present).map((f) => [[...f.compact].sort().join(","), f.moved.join(",")].join(" | "));

  it("drops the chips' labels first, then moves controls from the end, then the mode's label, then the folder", () => {
    expect(steps(["free", "mode", "folder", "instructions", "preview", "debug", "files", "activity"])).toEqual([
      " | ",
      "folder,instructions | ",
      "folder,instructions | activity",
      "folder,instructions | files,activity",
      "folder,instructions | debug,files,activity",
      "folder,instructions | preview,debug,files,activity",
      "folder,instructions | instructions,preview,debug,files,activity",
      "folder,instructions,mode | instructions,preview,debug,files,activity",
      "folder,instructions,mode | folder,instructions,preview,debug,files,activity",
    ]);
  });

  it("takes only the steps of the controls present; the Fully free pill and the mode menu never leave", () => {
    expect(steps(["mode", "folder", "debug", "files"])).toEqual([
      " | ",
      "folder | ",
      "folder | files",
      "folder | debug,files",
      "folder,mode | debug,files",
      "folder,mode | folder,debug,files",
    ]);
    const last = barFits(["free", "mode", "folder", "preview"]).at(-1);
    expect(last?.moved).toEqual(["folder", "preview"]);
  });
});

describe("the top bar's More menu", () => {
  function bar(over: Partial<TopBarProps> = {}) {
    const props: TopBarProps = {
      sidebarShown: true,
      onToggleSidebar: vi.fn(),
      busy: false,
      onNewChat: vi.fn(),
      assistant: null,
      title: "Quarterly report",
      fullyFree: false,
      metricsOpen: false,
      onToggleMetrics: vi.fn(),
      filesOpen: true,
      onToggleFiles: vi.fn(),
      activity: { shown: false, onToggle: vi.fn() },
      ...over,
    };
    render(<TopBar {...props} />);
    return props;
  }

  // jsdom lays nothing out: a bar that never fits takes every step.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockReturnValue(1000);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
  });
  afterEach(() => vi.restoreAllMocks());

  it("holds what left the bar, in the bar's order, pressed as the buttons were, and closes after a choice", () => {
    const p = bar();
    const toolbar = screen.getByRole("banner").querySelector(".toolbar") as HTMLElement;
    expect(within(toolbar).queryByRole("button", { name: "Files" })).toBeNull();
    const more = screen.getByRole("button", { name: "More" });
    expect(more.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(more);
    const menu = screen.getByRole("menu", { name: "More controls" });
    expect(within(menu).getAllByRole("menuitemcheckbox").map((r) => [r.getAttribute("aria-label"), r.getAttribute("aria-checked")])).toEqual([
      ["Debug", "false"],
      ["Files", "true"],
      ["Activity", "false"],
    ]);
    expect(document.activeElement).toBe(within(menu).getByRole("menuitemcheckbox", { name: "Debug" }));
    fireEvent.click(within(menu).getByRole("menuitemcheckbox", { name: "Files" }));
    expect(p.onToggleFiles).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("moves between its rows with the arrow keys and closes with Escape, back on its button", () => {
    bar();
    const more = screen.getByRole("button", { name: "More" });
    fireEvent.click(more);
    const menu = screen.getByRole("menu");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Files");
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Activity");
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);
  });
});
