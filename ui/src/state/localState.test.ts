import {
  clearLocalCaches,
  findAssistant,
  folderOfChat,
  isSyncing,
  readChatsCache,
  readKey,
  readLaunchRecord,
  rememberChatFolder,
  SESSION_WORKSPACES_KEY,
  setStorage,
  trackSync,
  writeLaunchRecord,
  type KeyValueStorage,
} from "./localState";
import { memoryStorage } from "../testing/memoryStorage";

let store: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  store = memoryStorage();
  setStorage(store);
});
afterAll(() => setStorage(undefined));

describe("local storage", () => {
  it("reads unparsable or empty values as absent and survives a storage that throws", () => {
    store.data.set("larkspur.launch", "{nope");
    store.data.set("larkspur.sessions", "");
    expect(readLaunchRecord()).toBeUndefined();
    expect(readChatsCache()).toEqual([]);
    const broken: KeyValueStorage = {
      length: 1,
      key: () => {
        throw new Error("x");
      },
      getItem: () => {
        throw new Error("x");
      },
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {
        throw new Error("x");
      },
    };
    setStorage(broken);
    expect(() => writeLaunchRecord("https://hub")).not.toThrow();
    expect(() => clearLocalCaches()).not.toThrow();
    expect(readLaunchRecord()).toBeUndefined();
  });

  it("clears the user's caches and every connections cache, keeping the sidebar and folder map", () => {
    for (const k of ["larkspur.launch", "larkspur.sessions", "larkspur.kob-account", "larkspur.kob-connections.A", "larkspur.kob-connections.B", "larkspur.sidebar", SESSION_WORKSPACES_KEY]) {
      store.data.set(k, "1");
    }
    clearLocalCaches();
    expect([...store.data.keys()].sort()).toEqual(["larkspur.sessionWorkspaces", "larkspur.sidebar"]);
  });
});

describe("chat folders", () => {
  const recent = [
    { id: "w1", label: "site", exists: true },
    { id: "w2", label: "gone", exists: false },
  ];

  it("replaces a list value with an object and drops the oldest beyond 500", () => {
    store.data.set(SESSION_WORKSPACES_KEY, "[1,2]");
    rememberChatFolder("c0", "w1");
    expect(readKey(SESSION_WORKSPACES_KEY)).toEqual({ c0: "w1" });
    for (let i = 1; i <= 500; i++) rememberChatFolder(`c${i}`, "w1");
    const map = readKey(SESSION_WORKSPACES_KEY) as Record<string, string>;
    expect(Object.keys(map)).toHaveLength(500);
    expect(map).not.toHaveProperty("c0");
    rememberChatFolder("c1", "w2");
    expect(Object.keys(readKey(SESSION_WORKSPACES_KEY) as object).at(-1)).toBe("c1");
    rememberChatFolder("c1", null);
    expect(readKey(SESSION_WORKSPACES_KEY)).not.toHaveProperty("c1");
  });

  it.each([
    ["map entry found in recents", "w1", null, { open: recent[0], missing: null }],
    ["gone folder keeps its label", "w2", null, { open: null, missing: { id: "w2", label: "gone" } }],
    ["unknown id", "w9", null, { open: null, missing: { id: "w9", label: "folder" } }],
    ["Hub record without map entry", undefined, { id: "w7", label: "hub label" }, { open: null, missing: { id: "w7", label: "hub label" } }],
    ["neither", undefined, null, { open: null, missing: null }],
  ])("folderOfChat: %s", (_n, mapped, hub, want) => {
    if (mapped) rememberChatFolder("c", mapped);
    expect(folderOfChat("c", recent, hub)).toEqual(want);
  });
});

describe("syncs and assistants", () => {
  it("lowers the sync counter when a task fails", async () => {
    const p = trackSync(async () => {
      throw new Error("down");
    });
    expect(isSyncing()).toBe(true);
    await expect(p).rejects.toThrow("down");
    expect(isSyncing()).toBe(false);
  });

  const a = (id: string, name: string, emoji?: string) => (emoji ? { id, name, emoji } : { id, name });

  it.each([
    [[a("1", "Research"), a("2", "Resume", "📄")], "res", '"res" could be Research, 📄 Resume: type more of its name.'],
    [[a("1", "Research"), a("2", "Research Bot")], "research", "1"],
    [[a("1", "Writer"), a("2", "Writer")], "writer", '"writer" could be Writer, Writer: type more of its name.'],
    [[a("1", "Writer"), a("x9", "Other")], " x9 ", "x9"],
    [[a("1", "Writer")], "zzz", 'No assistant named "zzz". Yours: Writer.'],
    [[], "any", "No assistants yet: Settings, Assistants creates one."],
  ])("findAssistant %#", (list, query, want) => {
    const got = findAssistant(list, query);
    expect(typeof got === "string" ? got : got.id).toBe(want);
  });

  it("lists only five names of an ambiguous prefix", () => {
    const list = Array.from({ length: 7 }, (_, i) => a(String(i), `Bot ${i}`));
    expect(findAssistant(list, "bot")).toBe('"bot" could be Bot 0, Bot 1, Bot 2, Bot 3, Bot 4: type more of its name.');
  });
});
