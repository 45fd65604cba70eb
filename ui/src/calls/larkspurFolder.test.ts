import { autoAttachOffer, autoSaveTurnFiles, chatFolderLabel, saveAllChatFiles, type LarkspurFolderBridge } from "./larkspurFolder";

function fakeFolder(info: { auto_save?: boolean; auto_attach?: boolean } = {}) {
  const saves: string[] = [];
  const bridge: LarkspurFolderBridge = {
    workspaceInfo: vi.fn(async () => ({ dir: "/home/u/Larkspur", auto_save: false, auto_attach: false, ...info })),
    workspaceFiles: vi.fn(async () => [{ path: "notes/plan.md" }, { path: "q3.xlsx" }]),
    workspaceSave: vi.fn(async (chat: string, label: string, fileId: string, name: string) => {
      saves.push(`${chat}|${label}|${fileId}|${name}`);
    }),
    workspaceResolve: vi.fn(async () => ({ path: "q3.xlsx" })),
    listSessions: vi.fn(async () => [
      { id: "c1", title: "  Report ", updated_at: new Date(2026, 5, 15, 9).toISOString() },
      { id: "c2", title: "   ", updated_at: new Date(2026, 0, 2, 9).toISOString() },
    ]),
    listFiles: vi.fn(async (id: string) =>
      id === "c1"
        ? [
            { file_id: "f1", name: "a.pdf", kind: "output" },
            { file_id: "u1", name: "mine.pdf", kind: "upload" },
          ]
        : [{ file_id: "f2", name: "b.csv", kind: "output" }],
    ),
  };
  return { bridge, saves };
}

describe("chatFolderLabel", () => {
  it.each([
    ["a titled chat", { title: " Report ", updated_at: new Date(2026, 5, 15, 23, 30).toISOString() }, "2026-06-15 Report"],
    ["a blank title", { title: "   ", updated_at: new Date(2026, 0, 2).toISOString() }, "2026-01-02 Untitled chat"],
    ["no chat", null, "2025-12-31 Untitled chat"],
  ])("%s", (_n, chat, label) => {
    expect(chatFolderLabel(chat, new Date(2025, 11, 31))).toBe(label);
  });
});

describe("autoSaveTurnFiles", () => {
  const files = [
    { file_id: "f1", name: "a.pdf" },
    { file_id: "f1", name: "a.pdf" },
    { file_id: "f3", name: "c.txt" },
  ];

  it("saves each file once under the chat's label", async () => {
    const f = fakeFolder({ auto_save: true });
    expect(await autoSaveTurnFiles(f.bridge, "c1", files)).toBe(2);
    expect(f.saves).toEqual(["c1|2026-06-15 Report|f1|a.pdf", "c1|2026-06-15 Report|f3|c.txt"]);
  });

  it("saves nothing when automatic saving is off", async () => {
    const f = fakeFolder({ auto_save: false });
    expect(await autoSaveTurnFiles(f.bridge, "c1", files)).toBe(0);
    expect(f.saves).toEqual([]);
  });

  it("counts the files saved before a failure", async () => {
    const f = fakeFolder({ auto_save: true });
    vi.mocked(f.bridge.workspaceSave).mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("disk full"));
    expect(await autoSaveTurnFiles(f.bridge, "c1", files)).toBe(1);
  });
});

describe("autoAttachOffer", () => {
  it("offers the folder's files and the path the Hub picks", async () => {
    const f = fakeFolder({ auto_attach: true });
    expect(await autoAttachOffer(f.bridge, "use q3")).toEqual({ names: ["notes/plan.md", "q3.xlsx"], path: "q3.xlsx" });
    expect(f.bridge.workspaceResolve).toHaveBeenCalledWith("use q3", ["notes/plan.md", "q3.xlsx"]);
  });

  it("keeps the names when the Hub can't resolve, and asks nothing for an empty folder", async () => {
    const f = fakeFolder({ auto_attach: true });
    vi.mocked(f.bridge.workspaceResolve).mockRejectedValueOnce(new Error("unreachable: down"));
    expect(await autoAttachOffer(f.bridge, "x")).toEqual({ names: ["notes/plan.md", "q3.xlsx"], path: null });
    vi.mocked(f.bridge.workspaceFiles).mockResolvedValueOnce([]);
    expect(await autoAttachOffer(f.bridge, "x")).toEqual({ names: [], path: null });
    expect(f.bridge.workspaceResolve).toHaveBeenCalledTimes(1);
  });

  it("offers nothing when off or when the folder can't be read", async () => {
    expect(await autoAttachOffer(fakeFolder().bridge, "x")).toEqual({ names: [], path: null });
    const f = fakeFolder({ auto_attach: true });
    vi.mocked(f.bridge.workspaceFiles).mockRejectedValueOnce(new Error("gone"));
    expect(await autoAttachOffer(f.bridge, "x")).toEqual({ names: [], path: null });
  });
});

describe("saveAllChatFiles", () => {
  it("saves the agent's files of every chat, never the uploads, reporting the running total", async () => {
    const f = fakeFolder();
    const progress: number[] = [];
    expect(await saveAllChatFiles(f.bridge, (n) => progress.push(n))).toBe(2);
    expect(f.saves).toEqual(["c1|2026-06-15 Report|f1|a.pdf", "c2|2026-01-02 Untitled chat|f2|b.csv"]);
    expect(progress).toEqual([1, 2]);
  });

  it("stops at the first failure and passes it on", async () => {
    const f = fakeFolder();
    vi.mocked(f.bridge.workspaceSave).mockRejectedValueOnce(new Error("disk full"));
    await expect(saveAllChatFiles(f.bridge, () => undefined)).rejects.toThrow("disk full");
    expect(f.bridge.listFiles).toHaveBeenCalledTimes(1);
  });
});
