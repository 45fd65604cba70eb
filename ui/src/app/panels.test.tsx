import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "./App";
import { fakeChat, settle, type FakeChat } from "../testing/fakeChatBackend";
import { setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import { bannerResume, noticesText } from "./panelFlows";

beforeEach(() => setStorage(memoryStorage()));
afterAll(() => setStorage(undefined));

// Hub operations the test offers beyond the fake's own.
function offer(f: FakeChat, ops: Record<string, (...a: unknown[]) => unknown>) {
  for (const [name, fn] of Object.entries(ops)) {
    f.hub[name] = fn;
    (f.backend as unknown as Record<string, unknown>)[name] = async (...a: unknown[]) => {
      f.hubCalls.push(name);
      return await fn(...a);
    };
  }
}

const HTTP_ERROR = () => Promise.reject({ message: "http 500: nothing here" });

describe("the shell's banners", () => {
  it.each([
    [[{ id: 1, text: "Digest failed" }], "Digest failed"],
    [[{ id: 1, text: "a" }, { id: 2, text: "b" }, { id: 3, text: "c" }], "3 things about your schedules: a · b · c"],
  ])("the schedules notices %j read %j", (notices, text) => {
    expect(noticesText(notices)).toBe(text);
  });

  it.each([
    [{ stopped: true, user: { said: "x", by: "me" }, org: null, org_admin: false }, "user"],
    [{ stopped: true, user: { said: "x", by: "operator" }, org: null, org_admin: true }, null],
    [{ stopped: true, user: { said: "x", by: "operator" }, org: { said: "y" }, org_admin: true }, "org"],
    [{ stopped: true, user: null, org: { said: "y" }, org_admin: false }, null],
  ])("Stop all %j resumes with the scope %s", (state, scope) => {
    expect(bannerResume(state)).toBe(scope);
  });

  it("shows Stop all and the schedules, resumes from the banner and reports the notices seen", async () => {
    const f = fakeChat();
    const seen: unknown[] = [];
    offer(f, {
      notices: () => ({
        notices: [{ id: 4, text: "Digest paused" }, { id: 9, text: "Sync failed" }],
        stop: { stopped: true, user: { said: "since 9:00", by: "me" }, org: null, org_admin: false },
      }),
      noticesSeen: (upTo) => seen.push(upTo),
      resumeAll: () => ({ lifted: true, state: { stopped: false, user: null, org: null, org_admin: false } }),
      activity: HTTP_ERROR,
    });
    render(<App backend={f.backend} />);
    const stop = await screen.findByRole("alert", { name: "Stop all" });
    expect(stop.textContent).toBe("Stop all is on — schedules paused, no write runs: yours (since 9:00).Resume");
    const schedules = screen.getByRole("alert", { name: "Schedules need attention" });
    expect(schedules.textContent).toContain("2 things about your schedules: Digest paused · Sync failed");
    fireEvent.click(within(schedules).getByRole("button", { name: "Activity" }));
    await act(() => settle());
    expect(seen).toEqual([9]);
    expect(screen.queryByRole("alert", { name: "Schedules need attention" })).toBeNull();
    expect(screen.getByRole("complementary", { name: "Activity" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Activity" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(stop).getByRole("button", { name: "Resume" }));
    await act(() => settle());
    expect(f.hubCalls).toContain("resumeAll");
    expect(screen.queryByRole("alert", { name: "Stop all" })).toBeNull();
  });
});

describe("an error about Stop all", () => {
  // "Stop all wasn't on." stayed above "Stop all is on" once it was switched on. An error about the
  // state goes when the state changes; an error about anything else stays.
  const OFF = { stopped: false, user: null, org: null, org_admin: false };
  const ON = { stopped: true, user: { said: "since 9:00", by: "me" }, org: null, org_admin: false };

  function stopHub(f: FakeChat, { failResume = false } = {}) {
    let state: Record<string, unknown> = OFF;
    offer(f, {
      notices: () => ({ notices: [], stop: state }),
      stopAll: () => ((state = ON), { state }),
      resumeAll: () => {
        if (failResume) return Promise.reject({ message: "http 503: busy" });
        const lifted = state["stopped"] === true;
        state = OFF;
        return { lifted, state };
      },
      activity: () => ({ items: [], next: null }),
      stopState: () => state,
    });
  }
  const command = async (line: string) => {
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: line } });
    fireEvent.keyDown(screen.getByLabelText("Message"), { key: "Enter" });
    await act(() => settle());
  };
  const errors = (container: HTMLElement) =>
    [...container.querySelectorAll(".banners > .banner.error:not([aria-label])")].map((b) => b.querySelector("span")?.textContent ?? b.textContent);

  it.each([
    [{ failResume: false }, "Stop all wasn't on."],
    [{ failResume: true }, "Couldn't resume: http 503: busy"],
  ])("/stop-all off (%j) shows %j until Stop all goes on", async (faults, shown) => {
    const f = fakeChat();
    stopHub(f, faults);
    const { container } = render(<App backend={f.backend} />);
    await screen.findByLabelText("Message");
    await act(() => settle());
    await command("/stop-all off");
    expect(errors(container)).toEqual([shown]);
    await command("/stop-all on");
    expect(screen.getByRole("alert", { name: "Stop all" }).textContent).toContain("Stop all is on");
    expect(errors(container)).toEqual([]);
  });

  it("goes when the Activity panel switches Stop all on; an error about something else stays", async () => {
    const f = fakeChat();
    stopHub(f);
    f.hub["listSessions"] = () => [{ id: "c1", title: "Earlier", updated_at: new Date().toISOString() }];
    f.hub["getSession"] = () => Promise.reject({ message: "http 500: gone away" });
    f.answers["plugin:dialog|message"] = () => "Yes";
    const { container } = render(<App backend={f.backend} />);
    await screen.findByLabelText("Message");
    await act(() => settle());
    await command("/stop-all off");
    fireEvent.click(screen.getByRole("button", { name: "Activity" }));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Stop everything" }));
    await act(() => settle());
    expect(screen.getByRole("alert", { name: "Stop all" })).toBeTruthy();
    expect(errors(container)).toEqual([]);

    fireEvent.click(await screen.findByRole("button", { name: "Earlier" }));
    await act(() => settle());
    expect(errors(container)).toEqual(["Couldn't open this chat: http 500: gone away"]);
    fireEvent.click(within(screen.getByRole("alert", { name: "Stop all" })).getByRole("button", { name: "Resume" }));
    await act(() => settle());
    expect(screen.queryByRole("alert", { name: "Stop all" })).toBeNull();
    expect(errors(container)).toEqual(["Couldn't open this chat: http 500: gone away"]);
  });
});

describe("the banners under the top bar", () => {
  // An error banner had no close and stayed across turns; a stop the user can't lift stayed too,
  // and its time read as the Hub wrote it ("since 2026-12-31T13:02:49Z").
  it("show in their order, close when the user can't act on them, and write times as the window does", async () => {
    const f = fakeChat();
    const at = new Date();
    f.hub["listSessions"] = () => [{ id: "c1", title: "Earlier", updated_at: at.toISOString() }];
    f.hub["getSession"] = () => Promise.reject({ message: "http 500: gone away" });
    offer(f, {
      notices: () => ({
        notices: [{ id: 2, text: "Digest paused" }],
        stop: { stopped: true, user: { said: `since ${at.toISOString()}`, by: "operator" }, org: null, org_admin: false },
      }),
      activity: HTTP_ERROR,
    });
    const { container } = render(<App backend={f.backend} />);
    fireEvent.click(await screen.findByRole("button", { name: "Earlier" }));
    await act(() => settle());
    const banners = () => [...container.querySelectorAll(".banners > .banner")].map((b) => b.getAttribute("aria-label") ?? b.textContent);
    expect(banners()).toEqual([
      "Couldn't open this chat: http 500: gone awayDismiss",
      "Stop all",
      "Schedules need attention",
    ]);
    const stop = screen.getByRole("alert", { name: "Stop all" });
    expect(stop.textContent).not.toMatch(/\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/);
    expect(stop.textContent).toContain(`yours (since ${at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })})`);
    expect(within(stop).queryByRole("button", { name: "Resume" })).toBeNull();

    fireEvent.click(within(screen.getByText(/^Couldn't open this chat/).closest(".banner") as HTMLElement).getByRole("button", { name: "Dismiss" }));
    fireEvent.click(within(stop).getByRole("button", { name: "Dismiss" }));
    expect(banners()).toEqual(["Schedules need attention"]);
  });
});

describe("the right-hand panel", () => {
  it("shows one panel at a time: the workspace panel over the activity panel, which shows again when it closes", async () => {
    const f = fakeChat();
    offer(f, { activity: () => ({ items: [], next: null }), notices: () => ({ notices: [], stop: null }) });
    const { container } = render(<App backend={f.backend} />);
    const activity = await screen.findByRole("button", { name: "Activity" });
    fireEvent.click(activity);
    expect(container.firstElementChild?.className).toBe("layout with-files");
    fireEvent.click(screen.getByRole("button", { name: "Open a folder" }));
    expect(screen.getByRole("complementary", { name: "Workspace" })).toBeTruthy();
    expect(screen.queryByRole("complementary", { name: "Activity" })).toBeNull();
    expect(activity.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Hide workspace" }));
    expect(screen.getByRole("complementary", { name: "Activity" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Activity" }));
    expect(container.firstElementChild?.className).toBe("layout");
  });

  it("shows the project instructions chip for the open folder and closes the folder from the panel", async () => {
    const f = fakeChat();
    f.answers["plugin:dialog|open"] = () => "/srv/shop";
    f.answers["workspaces_open"] = (a) => ({ id: "w1", label: "shop", path: a["path"], mode: "ask" });
    f.answers["workspace_instructions"] = () => ({ path: "/srv/shop/AGENTS.md", text: "Be kind.", cut: true });
    f.answers["workspaces_tree"] = () => ({ entries: [{ path: "AGENTS.md", type: "file" }], truncated: false });
    render(<App backend={f.backend} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open a folder" }));
    fireEvent.click(screen.getByRole("button", { name: "Open a folder…" }));
    await act(() => settle());
    // Named as an image is, so assistive technology reads its name even when the chip drops its label.
    const chip = screen.getByRole("img", { name: "Project instructions: /srv/shop/AGENTS.md" });
    expect([chip.textContent, chip.getAttribute("title")]).toEqual([" AGENTS.md", "The agent follows /srv/shop/AGENTS.md in this folder (its start: it's long)"]);
    expect(screen.getByRole("button", { name: "Workspace: shop" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("tree", { name: "Files in shop" }).textContent).toBe("AGENTS.md");
    fireEvent.click(screen.getByRole("button", { name: "Close folder" }));
    expect(screen.queryByLabelText(/^Project instructions/)).toBeNull();
    expect(screen.getByRole("button", { name: "Open a folder…" })).toBeTruthy();
  });
});

describe("the zip export", () => {
  // The top bar's zip menu was a second export beside the workspace panel's, and the panel's control,
  // made anew for each folder and each opening of the panel, forgot the export it had started: two
  // exports could run at once.
  it("runs from the workspace panel only, one at a time, across a reopened panel and another folder", async () => {
    const f = fakeChat();
    const picked = ["/srv/shop", "/srv/site"];
    f.answers["plugin:dialog|open"] = () => picked.shift() ?? null;
    f.answers["workspaces_open"] = (a) => {
      const path = String(a["path"]);
      const label = path.slice(path.lastIndexOf("/") + 1);
      return { id: label, label, path, mode: "ask" };
    };
    f.answers["workspaces_tree"] = () => ({ entries: [], truncated: false });
    f.answers["plugin:dialog|save"] = (a) => `/home/u/${String(a["defaultPath"])}`;
    const exports: unknown[] = [];
    let finish: () => void = () => undefined;
    f.answers["workspace_export_zip"] = (a) => {
      exports.push(a["workspaceId"]);
      return new Promise((r) => (finish = () => r({ name: "shop.zip", files: 1, deploy_md: "written", left_out: {} })));
    };
    render(<App backend={f.backend} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open a folder" }));
    expect(within(document.querySelector(".topbar") as HTMLElement).queryAllByRole("button", { name: /zip/i })).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Open a folder…" }));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Export .zip…" }));
    await act(() => settle());
    const exportButton = () => within(document.querySelector(".workspace-zip") as HTMLElement).getByRole("button");

    fireEvent.click(screen.getByRole("button", { name: "Hide workspace" }));
    fireEvent.click(screen.getByRole("button", { name: "Workspace: shop" }));
    expect([exportButton().textContent, (exportButton() as HTMLButtonElement).disabled]).toEqual(["Exporting…", true]);
    fireEvent.click(screen.getByRole("button", { name: "Open another folder…" }));
    await act(() => settle());
    expect(screen.getByRole("button", { name: "Workspace: site" })).toBeTruthy();
    expect([exportButton().textContent, (exportButton() as HTMLButtonElement).disabled]).toEqual(["Exporting…", true]);
    fireEvent.click(exportButton());
    await act(() => settle());
    expect(exports).toEqual(["shop"]);

    await act(async () => finish());
    await act(() => settle());
    expect([exportButton().textContent, (exportButton() as HTMLButtonElement).disabled]).toEqual(["Export .zip…", false]);
    fireEvent.click(exportButton());
    await act(() => settle());
    expect(exports).toEqual(["shop", "site"]);
  });
});

describe("the settings screen and the map in the window", () => {
  it("opens the settings in place of the chat, closes with Escape and signs out from the account", async () => {
    const f = fakeChat();
    offer(f, { devices: () => [], policy: HTTP_ERROR });
    f.answers["sign_out"] = () => null;
    f.answers["plugin:dialog|message"] = () => "Yes";
    render(<App backend={f.backend} />);
    fireEvent.click(await screen.findByRole("button", { name: "Settings" }));
    expect(screen.getByRole("navigation", { name: "Settings sections" })).toBeTruthy();
    expect(screen.queryByLabelText("Message")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(await screen.findByLabelText("Message")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await act(() => settle());
    expect(f.native.calls.find((c) => c.cmd === "sign_out")?.args).toEqual({ everywhere: false });
    expect(screen.getByRole("heading", { name: "Sign in to Larkspur" })).toBeTruthy();
  });

  it("opens the map from the sidebar and starts a chat about an automation", async () => {
    HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
    const f = fakeChat();
    offer(f, {
      orgMap: () => ({ automations: [{ uuid: "a1", name: "Digest", online: true }], at: Date.now() / 1000 }),
      orgAutomation: () => ({ name: "Digest", status: "Online", graph: [], runs: [] }),
    });
    render(<App backend={f.backend} />);
    fireEvent.click(await screen.findByRole("button", { name: "Map" }));
    expect(await screen.findByRole("region", { name: "Map" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Map" }).getAttribute("aria-pressed")).toBe("true");
    vi.spyOn(window, "matchMedia").mockImplementation((q) => ({ matches: q.includes("reduced-motion") }) as MediaQueryList);
    fireEvent.click(await screen.findByRole("button", { name: /Digest/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Ask Larkspur" }));
    vi.restoreAllMocks();
    expect(screen.queryByRole("region", { name: "Map" })).toBeNull();
    expect((screen.getByLabelText("Message") as HTMLTextAreaElement).value).toBe('About the automation "Digest": ');
  });
});
