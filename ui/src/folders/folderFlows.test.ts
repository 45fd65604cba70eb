import { initialShellState, type ShellState } from "../state/shellState";
import { Store } from "../state/store";
import { FolderFlows, zipName, type FolderBridge, type FolderHost } from "./folderFlows";

function setup(state: Partial<ShellState> = {}) {
  const store = new Store<ShellState>({ ...initialShellState(), ...state });
  let epoch = 0;
  const recorded: unknown[] = [];
  const calls: string[] = [];
  const host: FolderHost & { leave(): void } = {
    store,
    epoch: () => epoch,
    leave: () => {
      epoch += 1;
    },
    createChat: vi.fn(async () => {
      const id = store.get().chatId ?? "new-chat";
      store.set({ chatId: id });
      return id;
    }),
    recordChatFolder: (chatId, folder) => void recorded.push([chatId, folder?.id ?? null]),
    refreshRecent: vi.fn(async () => []),
    openWorkspacePanel: vi.fn(),
  };
  const log = (name: string) => (...args: unknown[]) => {
    calls.push(`${name} ${args.map((a) => JSON.stringify(a)).join(" ")}`);
    return Promise.resolve(undefined);
  };
  const bridge: FolderBridge = {
    openWorkspace: vi.fn(async (path: string) => ({ id: "w1", label: "shop", path, mode: "ask" })),
    pickFolder: vi.fn(async () => "/home/u/shop"),
    pickZip: vi.fn(async () => "/home/u/dl/shop.zip"),
    chooseImportDest: vi.fn(async () => "/home/u/shop"),
    importZip: vi.fn(log("importZip")),
    exportZip: vi.fn(async () => ({ name: "shop.zip", files: 2, deploy_md: "generated", left_out: { secrets: [".env"] } })),
    permissions: vi.fn(async () => ({ mode: "ask", sandbox: true, free: false })),
    setPermissionMode: vi.fn(log("setPermissionMode")),
    setFullyFree: vi.fn(log("setFullyFree")),
    setSessionPermissions: vi.fn(log("setSessionPermissions")),
  };
  return { store, host, bridge, flows: new FolderFlows(host, bridge), recorded, calls };
}

describe("opening a folder", () => {
  it("carries a new chat's chosen mode onto the folder, fitted to what the organisation allows", async () => {
    const t = setup({ modes: { "": "workspace" }, allowedModes: ["ask", "accept_edits"] });
    await t.flows.openFolder("/home/u/shop");
    expect(t.calls).toEqual(['setPermissionMode "w1" "accept_edits"']);
    expect(t.store.get().folder.open?.id).toBe("w1");
    expect(t.store.get().configVersion).toBe(1);
    expect(t.recorded).toEqual([]);
    expect(t.host.refreshRecent).toHaveBeenCalled();
  });

  it.each([
    ["no mode chosen for the chat", {}],
    ["the folder already in that mode", { modes: { "": "ask" } }],
  ])("carries nothing with %s", async (_n, state) => {
    const t = setup(state);
    await t.flows.openFolder("/p");
    expect(t.calls).toEqual([]);
    expect(t.store.get().configVersion).toBe(0);
    expect(t.store.get().folder.open?.id).toBe("w1");
  });

  it("sets the mode on a known chat, except the Fully free one, and records the folder for it", async () => {
    const t = setup({ chatId: "c1", modes: { c1: "accept_edits" } });
    await t.flows.openFolder("/p");
    expect(t.calls).toEqual(['setPermissionMode "w1" "accept_edits"', 'setSessionPermissions "c1" "accept_edits"']);
    expect(t.recorded).toEqual([["c1", "w1"]]);

    const free = setup({ chatId: "c1", freeChatId: "c1", modes: { c1: "accept_edits" } });
    await free.flows.openFolder("/p");
    expect(free.calls).toEqual(['setPermissionMode "w1" "accept_edits"']);
  });

  it("still opens the folder when its mode can't be set", async () => {
    const t = setup({ chatId: "c1", modes: { c1: "workspace" } });
    vi.mocked(t.bridge.setPermissionMode).mockRejectedValueOnce(new Error("locked"));
    await t.flows.openFolder("/p");
    expect(t.bridge.setSessionPermissions).not.toHaveBeenCalled();
    expect(t.store.get().folder.open?.id).toBe("w1");
    expect(t.store.get().configVersion).toBe(0);
  });

  it("shows the failure in the folder panel and leaves another chat's folder alone", async () => {
    const t = setup();
    vi.mocked(t.bridge.openWorkspace).mockRejectedValueOnce("that folder doesn't exist");
    await t.flows.openFolder("/nope");
    expect(t.flows.state.get().folderError).toBe("that folder doesn't exist");
    expect(t.host.refreshRecent).toHaveBeenCalled();

    let answer!: (v: unknown) => void;
    vi.mocked(t.bridge.openWorkspace).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const opening = t.flows.openFolder("/p");
    t.host.leave();
    answer({ id: "w9", label: "late" });
    await opening;
    expect(t.store.get().folder.open).toBeNull();
  });

  it("imports a zip into a folder the user chooses and opens it; a cancel stops", async () => {
    const t = setup();
    await t.flows.importZip();
    expect(t.bridge.chooseImportDest).toHaveBeenCalledWith("shop.zip");
    expect(t.calls).toEqual(['importZip "/home/u/dl/shop.zip" "/home/u/shop"']);
    expect(t.bridge.openWorkspace).toHaveBeenCalledWith("/home/u/shop");

    vi.mocked(t.bridge.chooseImportDest).mockResolvedValueOnce(null);
    await t.flows.importZip();
    expect(t.bridge.importZip).toHaveBeenCalledTimes(1);
    expect(zipName("C:\\dl\\a.zip")).toBe("a.zip");
    expect(zipName("/dl/")).toBe("project.zip");
  });

  it.each<[string, Partial<FolderBridge>]>([
    ["the zip can't be unpacked", { importZip: vi.fn(async () => Promise.reject({ message: "zip: not a zip archive" })) }],
    ["the picker fails", { pickZip: vi.fn(async () => Promise.reject({ message: "zip: not a zip archive" })) }],
    ["the unpacked folder can't be opened", { openWorkspace: vi.fn(async () => Promise.reject({ message: "zip: not a zip archive" })) }],
  ])("tells a failed import (%s) in the workspace panel, not in a banner", async (_n, over) => {
    const t = setup();
    Object.assign(t.bridge, over);
    await t.flows.importZip();
    expect(t.flows.state.get()).toMatchObject({ folderError: "zip: not a zip archive", importing: false });
    expect(t.host.openWorkspacePanel).toHaveBeenCalledTimes(1);
  });

  it("shows an import as running, then what it did", async () => {
    const t = setup();
    let finish: (summary: unknown) => void = () => undefined;
    vi.mocked(t.bridge.importZip).mockImplementationOnce(() => new Promise((r) => (finish = r)));
    const importing = t.flows.importZip();
    await vi.waitFor(() => expect(t.flows.state.get().importing).toBe(true));
    await t.flows.importZip(); // a second one waits for nothing: it is not started
    expect(t.bridge.pickZip).toHaveBeenCalledTimes(1);
    finish({ folder: "shop", files: 4, skipped_count: 1 });
    await importing;
    expect(t.flows.state.get()).toMatchObject({ importing: false, zipNotice: "Imported 4 files into shop (1 left out)." });
  });

  it("closes the folder for the chat", () => {
    const t = setup({ chatId: "c1", folder: { open: { id: "w1", label: "shop" }, missing: null } });
    t.flows.closeFolder();
    expect(t.store.get().folder.open).toBeNull();
    expect(t.recorded).toEqual([["c1", null]]);
  });
});

describe("permission mode", () => {
  it("writes the fitted mode for the chat and the folder, ending Fully free", async () => {
    const t = setup({
      chatId: "c1",
      freeChatId: "c1",
      allowedModes: ["ask", "accept_edits"],
      folder: { open: { id: "w1", label: "shop" }, missing: null },
      folderPermissions: { mode: "ask", free: true },
    });
    await t.flows.changeMode("workspace");
    expect(t.store.get().modes["c1"]).toBe("accept_edits");
    expect(t.calls).toEqual([
      'setPermissionMode "w1" "accept_edits"',
      'setFullyFree "c1" false',
      'setSessionPermissions "c1" "accept_edits"',
    ]);
    expect(t.store.get().freeChatId).toBeNull();
    expect(t.store.get().folderPermissions).toEqual({ mode: "accept_edits", free: false });
  });

  it("shows a failed change in the error banner", async () => {
    const t = setup({ folder: { open: { id: "w1", label: "shop" }, missing: null } });
    vi.mocked(t.bridge.setPermissionMode).mockRejectedValueOnce("the folder's settings are locked");
    await t.flows.changeMode("accept_edits");
    expect(t.store.get().error).toBe("Couldn't change the permission mode: the folder's settings are locked");
  });

  it("fits a folder's mode that the organisation no longer allows, without remembering it for the chat", async () => {
    const t = setup({
      chatId: "c1",
      allowedModes: ["ask"],
      folder: { open: { id: "w1", label: "shop" }, missing: null },
    });
    vi.mocked(t.bridge.permissions).mockResolvedValueOnce({ mode: "workspace" });
    await t.flows.loadPermissions();
    await Promise.resolve();
    expect(t.calls[0]).toBe('setPermissionMode "w1" "ask"');
    expect(t.store.get().modes).toEqual({});
  });

  it("reloads the permissions when the folder or the chat changes, dropping a late answer", async () => {
    const t = setup({ folder: { open: { id: "w1", label: "shop" }, missing: null } });
    let late!: (v: unknown) => void;
    vi.mocked(t.bridge.permissions)
      .mockImplementationOnce(() => new Promise((r) => (late = r)))
      .mockResolvedValueOnce({ mode: "accept_edits" });
    const stop = t.flows.follow();
    t.store.set({ chatId: "c2" });
    await Promise.resolve();
    late({ mode: "ask" });
    await new Promise((r) => setTimeout(r, 0));
    stop();
    expect(t.bridge.permissions).toHaveBeenLastCalledWith("w1", "c2");
    expect(t.store.get().folderPermissions).toEqual({ mode: "accept_edits" });
  });
});

describe("Fully free", () => {
  it("asks first, creates a new chat, and confirms once", async () => {
    const t = setup();
    await t.flows.confirmFullyFree();
    expect(t.calls).toEqual([]);
    t.flows.askFullyFree();
    expect(t.flows.state.get().confirmingFree).toBe(true);
    await Promise.all([t.flows.confirmFullyFree(), t.flows.confirmFullyFree()]);
    expect(t.host.createChat).toHaveBeenCalledTimes(1);
    expect(t.calls).toEqual(['setSessionPermissions "new-chat" "free"', 'setFullyFree "new-chat" true']);
    expect(t.store.get().freeChatId).toBe("new-chat");
  });

  it.each([
    ["permissions_unsupported: old agent", "Fully free isn't available for this chat: the agent's version doesn't support it yet."],
    ["unreachable: down", "Couldn't turn on Fully free: unreachable: down"],
  ])("reports %s", async (failure, banner) => {
    const t = setup({ chatId: "c1" });
    vi.mocked(t.bridge.setSessionPermissions).mockRejectedValueOnce({ message: failure });
    t.flows.askFullyFree();
    await t.flows.confirmFullyFree();
    expect(t.store.get().error).toBe(banner);
    expect(t.store.get().freeChatId).toBeNull();
  });

  it("turns off back to the folder's mode", () => {
    const t = setup({ chatId: "c1", freeChatId: "c1", folderPermissions: { mode: "accept_edits" } });
    t.flows.fullyFreeOff();
    expect(t.store.get().freeChatId).toBeNull();
    expect(t.calls).toEqual(['setFullyFree "c1" false', 'setSessionPermissions "c1" "accept_edits"']);
  });
});
