import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import type { SettingsBridge } from "./bridge";
import { folderHint } from "./FilesPane";
import { SettingsScreen } from "./SettingsScreen";
import { deviceHint, deviceName, policyHint, policyRows, timePerMessage } from "./texts";

function bridge(over: Partial<Record<keyof SettingsBridge, (...a: never[]) => unknown>> = {}) {
  const calls: [string, unknown[]][] = [];
  const base: Record<string, (...a: unknown[]) => unknown> = {
    me: () => ({ name: "Ana", email: "ana@x.org" }),
    devices: () => [],
    policy: () => Promise.reject(new Error("no")),
    revokeDevice: () => undefined,
    signOut: () => undefined,
    confirm: () => true,
    memoryList: () => [],
    memoryForget: () => undefined,
    workspaceInfo: () => ({ dir: "/home/ana/Documents/Larkspur", exists: true, auto_save: false, auto_attach: true }),
    workspaceFiles: () => [{ path: "a.pdf" }, { path: "b.csv" }],
    workspaceReveal: () => undefined,
    workspaceConfigure: (s) => ({ dir: "/new", exists: false, auto_save: (s as { autoSave?: boolean }).autoSave === true, auto_attach: true }),
    pickFolder: () => "/new",
    projectsDir: () => "/home/ana/Larkspur",
    setProjectsDir: (d) => d,
    listSessions: () => [],
    listFiles: () => [],
    workspaceSave: () => undefined,
    listAssistants: () => ({ assistants: [], admin: false }),
    createAssistant: () => ({}),
    updateAssistant: () => ({}),
    deleteAssistant: () => undefined,
    kobIntegrations: () => [],
    listNotes: () => [],
    saveSettings: () => undefined,
    ...(over as Record<string, (...a: unknown[]) => unknown>),
  };
  const b: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(base)) {
    b[name] = async (...args: unknown[]) => {
      calls.push([name, args]);
      return await fn(...args);
    };
  }
  return { bridge: b as unknown as SettingsBridge, calls, called: (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]) };
}

function screenWith(b: SettingsBridge, first?: string) {
  const actions = { onCancel: vi.fn(), onSaved: vi.fn(), onSignedOut: vi.fn() };
  render(<SettingsScreen bridge={b} workspaceId={null} firstSection={first} hubUrl="http://hub.test" {...actions} />);
  return actions;
}

describe("the account texts", () => {
  it.each([
    [90, "90 s"],
    [120, "2 minutes"],
    [60, "1 minute"],
    [null, "20 minutes (Larkspur's default)"],
  ])("a time per message of %s reads %s", (s, expected) => {
    expect(timePerMessage(s)).toBe(expected);
  });

  it("lists the policy's terms with their defaults and values", () => {
    expect(policyRows({ max_mode: "accept_edits", forbid: [], card: [], own_domains: [], bulk_recipients: 25, turn_writes: null, day_writes: 40, turn_s: 90 })).toEqual([
      ["Highest permission mode", "accept edits"],
      ["Never run", "Nothing"],
      ["Always ask", "Only deletes, bulk sends, production deploys and schedule removals"],
      ["Deploys that ask", "Production"],
      ["Sending outside", "No rule"],
      ["Asks above", "25 recipients"],
      ["Writes without asking, per message", "No limit"],
      ["Writes per day", "40"],
      ["Time per message", "90 s"],
    ]);
    const rows = new Map(policyRows({ max_mode: "free", forbid: ["deploy", "send"], deploy_card: "all", own_domains: ["x.org", "y.org"], external: "card" }));
    expect([rows.get("Highest permission mode"), rows.get("Never run"), rows.get("Deploys that ask"), rows.get("Sending outside")]).toEqual([
      "Fully free",
      "deploy, send",
      "Every deploy",
      "x.org, y.org: Asks first",
    ]);
    expect(policyHint({ set: false, admin: true })).toBe("Larkspur's defaults: your organization set none. You are an admin: change it with `larkspur policy set`.");
  });

  it("says never for a device with neither date", () => {
    expect(deviceHint({ last_used_at: null, created_at: null })).toBe("Last used never");
    expect(deviceHint({ last_used_at: null, created_at: "2026-03-02T10:00:00Z" }, "en-US")).toBe("Last used Mar 2, 2026");
  });

  it.each([
    [false, 4, "Created when the first file is saved"],
    [true, 1, "1 file Larkspur can read"],
    [true, 3, "3 files Larkspur can read"],
    [true, null, ""],
  ])("a folder that exists: %s with %s files reads %j", (exists, count, hint) => {
    expect(folderHint(exists, count)).toBe(hint);
  });
});

describe("the settings screen", () => {
  it("opens on the asked section, switches sections and closes with Escape or its button", async () => {
    const b = bridge();
    const actions = screenWith(b.bridge, "memory");
    const nav = screen.getByRole("navigation", { name: "Settings sections" });
    expect(within(nav).getAllByRole("button").map((t) => t.textContent)).toEqual(["Velmor account", "Integrations", "Skills", "Assistants", "Memory", "Files", "Advanced"]);
    expect(within(nav).getByRole("button", { name: "Memory" }).getAttribute("aria-current")).toBe("page");
    expect(await screen.findByText("Nothing yet: Larkspur learns as you talk to it.")).toBeTruthy();
    fireEvent.click(within(nav).getByRole("button", { name: "Advanced" }));
    expect(screen.getByText("The Larkspur Hub runs the conversation and the Velmor agents. Change it only to use another Hub.")).toBeTruthy();
    expect((screen.getByLabelText("Hub URL") as HTMLInputElement).value).toBe("http://hub.test");
    expect(screen.getByLabelText("Token").getAttribute("placeholder")).toBe("Enter a token to change the Hub");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(actions.onCancel).toHaveBeenCalledTimes(2);
  });

  it("starts on the account for a section it doesn't know", async () => {
    const b = bridge();
    screenWith(b.bridge, "no-such-section");
    expect(await screen.findByText("Ana")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Larkspur account" }).textContent).toContain("Signed in to Larkspur as Ana (ana@x.org).");
  });
});

describe("the account pane", () => {
  it("signs out everywhere after asking, and shows a failure with the buttons enabled again", async () => {
    let fail = true;
    const b = bridge({ signOut: () => (fail ? Promise.reject({ message: "unreachable: down" }) : undefined) });
    const actions = screenWith(b.bridge);
    fireEvent.click(screen.getByRole("button", { name: "Sign out of all devices" }));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("unreachable: down");
    expect(screen.getByRole("button", { name: "Sign out" })).toHaveProperty("disabled", false);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await act(() => settle());
    expect(b.called("confirm").map((a) => a[0])).toEqual([
      "Sign out of Larkspur on every device? Each one will need to sign in again.",
      "Sign out of Larkspur on this computer?",
    ]);
    expect(b.called("signOut")).toEqual([[true], [false]]);
    expect(actions.onSignedOut).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["", true, "Unnamed device (this computer)"],
    ["Laptop", true, "Laptop (this computer)"],
    ["this computer", true, "this computer"],
    ["This computer ", true, "This computer "],
    ["this computer", false, "this computer"],
    ["Laptop", false, "Laptop"],
  ])("names the device %j (current: %s) %j", (label, current, shown) => {
    expect(deviceName(label, current)).toBe(shown);
  });

  it("lists the devices and signs out another one; the policy card shows when the Hub answers", async () => {
    const b = bridge({
      devices: () => [
        { id: "d/1", label: "", current: true, last_used_at: null, created_at: null },
        { id: "d 2", label: "Laptop", current: false, last_used_at: null, created_at: null },
      ],
      policy: () => ({ set: true, admin: false, policy: { max_mode: "workspace", turn_s: 120 }, modes_note: "Ask IT for more." }),
    });
    screenWith(b.bridge);
    const card = await screen.findByRole("region", { name: "Signed-in devices" });
    await waitFor(() => expect(within(card).getAllByRole("listitem").length).toBe(2));
    expect(within(card).getAllByRole("listitem")[0]?.textContent).toBe("Unnamed device (this computer)Last used never");
    expect(within(card).queryByRole("button", { name: "Sign out device" })).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Sign out Laptop" }));
    await act(() => settle());
    expect(b.called("confirm")[0]).toEqual(['Sign out "Laptop"? It will need to sign in again.']);
    expect(b.called("revokeDevice")).toEqual([["d 2"]]);
    expect(within(card).getAllByRole("listitem").length).toBe(1);
    const policy = screen.getByRole("region", { name: "Organization policy" });
    expect(policy.textContent).toContain("Set by your organization's admins.");
    expect(policy.textContent).toContain("Time per message2 minutes");
    expect(policy.textContent).toContain("Ask IT for more.");
  });
});

describe("the memory pane", () => {
  it("forgets an item, and says so when the Hub keeps no memory", async () => {
    const b = bridge({ memoryList: () => [{ id: "m1", content: "Works at Acme", created_at: "2026-01-02T00:00:00Z" }, { id: "m2", content: "Likes tables", created_at: "" }] });
    screenWith(b.bridge, "memory");
    const list = await screen.findByRole("list", { name: "What Larkspur knows about you" });
    fireEvent.click(within(list).getByRole("button", { name: "Forget: Works at Acme" }));
    await act(() => settle());
    expect(b.called("memoryForget")).toEqual([["m1"]]);
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Likes tables"]);
  });

  it.each([
    ["http 404: memory_off", "This Hub doesn't keep a memory.", null],
    ["unreachable: down", null, "unreachable: down"],
  ])("a failed read %s", async (message, card, alert) => {
    screenWith(bridge({ memoryList: () => Promise.reject({ message }) }).bridge, "memory");
    await act(() => settle());
    expect(screen.queryByText("This Hub doesn't keep a memory.")?.textContent ?? null).toBe(card);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  });
});

describe("the files pane", () => {
  it("shows the folder, sends one key per switch, changes the folder and the projects folder", async () => {
    const folder = { dir: "/home/ana/Documents/Larkspur", exists: true, auto_save: false, auto_attach: true };
    const b = bridge({
      workspaceInfo: () => ({ ...folder }),
      workspaceConfigure: (s) => {
        const set = s as { autoSave?: boolean; dir?: string };
        if (set.autoSave !== undefined) folder.auto_save = set.autoSave;
        if (set.dir !== undefined) Object.assign(folder, { dir: set.dir, exists: false });
        return { ...folder };
      },
    });
    screenWith(b.bridge, "files");
    expect(await screen.findByText("2 files Larkspur can read")).toBeTruthy();
    expect(screen.getByTitle("/home/ana/Documents/Larkspur")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Save the files Larkspur creates" }));
    await act(() => settle());
    expect(b.called("workspaceConfigure")).toEqual([[{ autoSave: true }]]);
    expect((screen.getByRole("checkbox", { name: "Save the files Larkspur creates" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getAllByRole("button", { name: "Change…" })[0] as HTMLElement);
    await act(() => settle());
    expect(b.called("workspaceConfigure")[1]).toEqual([{ dir: "/new" }]);
    expect(screen.getByText("Created when the first file is saved")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await act(() => settle());
    expect(b.called("workspaceReveal")).toEqual([[]]);
    fireEvent.click(screen.getByRole("button", { name: "Change the projects folder" }));
    await act(() => settle());
    expect(b.called("setProjectsDir")).toEqual([["/new"]]);
    expect(within(screen.getByRole("region", { name: "Projects folder" })).getByTitle("/new").textContent).toBe("/new: where Larkspur creates a new folder when it moves a chat to one, with your yes.");
  });

  it("saves the files of earlier chats and counts them", async () => {
    const b = bridge({
      listSessions: () => [{ id: "c1", title: "Q3" }, { id: "c2", title: "Q4" }],
      listFiles: (id) => (id === ("c1" as never) ? [{ kind: "output", file_id: "f1", name: "a.pdf" }, { kind: "upload", file_id: "f2", name: "b.pdf" }] : []),
    });
    screenWith(b.bridge, "files");
    fireEvent.click(await screen.findByRole("button", { name: "Save earlier files" }));
    await act(() => settle());
    expect(screen.getByText("Done: 1 file saved.")).toBeTruthy();
    expect(b.called("workspaceSave").map((a) => a[2])).toEqual(["f1"]);
  });
});
