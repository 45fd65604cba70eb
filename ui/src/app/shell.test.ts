import { fakeChat, settle, type FakeChat } from "../testing/fakeChatBackend";
import { readKey, setStorage, writeKey } from "../state/localState";
import { Shell } from "./shell";
import { LocalConfigFlow } from "../skills/localConfigFlow";
import { menuSkills } from "../skills/skills";
import { memoryStorage } from "../testing/memoryStorage";

let storage: ReturnType<typeof memoryStorage>;
let f: FakeChat;
beforeEach(() => {
  storage = memoryStorage();
  setStorage(storage);
  f = fakeChat();
});
afterAll(() => setStorage(undefined));

describe("the hosted platform at start", () => {
  it.each([
    ["not linked", { state: "unlinked" }, true],
    ["linked", { state: "linked", email: "a@b", org: null }, false],
  ])("a first save with an account %s opens the settings again: %s", async (_, account, reopened) => {
    f.answers["load_settings"] = () => null;
    (f.backend as { kobAccount: () => Promise<unknown> }).kobAccount = async () => account;
    const shell = new Shell(f.backend);
    await shell.start();
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: true });
    await shell.settingsSaved();
    await settle();
    expect(shell.store.get().settingsOpen).toBe(reopened);
  });

  it("shows what a connect link's handling says in the connect banner", async () => {
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: true });
    f.answers["take_connect_link"] = () => ({ app: "Bad!", org: null });
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    expect(shell.store.get().connectText).toBe("Larkspur ignored a connect link: it didn't name an app.");
  });
});

describe("start-up", () => {
  it("shows the cached chats at once with a launch record, then falls back to setup without a token", async () => {
    writeKey("larkspur.launch", { hub_url: "https://hub" });
    writeKey("larkspur.sessions", [{ id: "c1", title: "Cached" }]);
    writeKey("larkspur.kob-connections.Org", []);
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: false });
    const shell = new Shell(f.backend);
    expect(shell.store.get().phase).toEqual({ kind: "ready" });
    expect(shell.store.get().chats.map((c) => c.title)).toEqual(["Cached"]);
    await shell.start();
    expect(shell.store.get().phase).toEqual({ kind: "setup", hubUrl: "https://hub" });
    expect(shell.store.get().chats).toEqual([]);
    expect([...storage.data.keys()]).toEqual([]);
  });

  it("lists the existing app previews once, when the window first reaches the Hub after a sign-in", async () => {
    f.answers["load_settings"] = () => null;
    let listed = 0;
    (f.backend as { listPreviews?: () => Promise<unknown> }).listPreviews = async () => {
      listed += 1;
      return [];
    };
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    expect(listed).toBe(0);
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: true });
    await shell.settingsSaved();
    await settle();
    expect(listed).toBe(1);
    shell.signOut();
    await shell.settingsSaved();
    await settle();
    expect(listed).toBe(1);
  });

  it("keeps no chats cache when the list arrives after the token was found missing", async () => {
    writeKey("larkspur.launch", { hub_url: "https://hub" });
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: false });
    let answer: (v: unknown) => void = () => undefined;
    f.hub["listSessions"] = () => new Promise((r) => (answer = r));
    const shell = new Shell(f.backend);
    await shell.start();
    answer([{ id: "c1", title: "Someone's" }]);
    await settle();
    expect(shell.store.get().chats).toEqual([]);
    expect(storage.data.has("larkspur.sessions")).toBe(false);
  });

  // The phase alone let it through: a sign-out and a new sign-in before the old list came back
  // wrote the account that left's chats into the cache and the sidebar.
  it("keeps no chats of the account that left when a new sign-in comes before its list", async () => {
    f.answers["load_settings"] = () => ({ hub_url: "https://hub", has_token: true });
    const answers: ((v: unknown) => void)[] = [];
    f.hub["listSessions"] = () => new Promise((r) => answers.push(r));
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    shell.signOut();
    const signedIn = shell.settingsSaved();
    await settle();
    answers[0]?.([{ id: "c1", title: "The account that left" }]);
    await settle();
    expect(shell.store.get().chats).toEqual([]);
    expect(storage.data.has("larkspur.sessions")).toBe(false);
    answers.at(-1)?.([{ id: "c2", title: "Mine" }]);
    await signedIn;
    await settle();
    expect(shell.store.get().chats.map((c) => c.id)).toEqual(["c2"]);
  });

  it.each([
    ["a token", () => ({ hub_url: "https://hub", has_token: true }), { kind: "ready" }],
    ["no Hub set up", () => null, { kind: "setup" }],
    [
      "a failed settings load",
      () => {
        throw "io error";
      },
      { kind: "setup" },
    ],
  ])("with %s the phase becomes %j", async (_n, answer, phase) => {
    f.answers["load_settings"] = answer;
    const shell = new Shell(f.backend);
    expect(shell.store.get().phase).toEqual({ kind: "loading" });
    await shell.start();
    expect(shell.store.get().phase).toEqual(phase);
  });

  it("marks the start-up steps and stores what the Hub's me says", async () => {
    f.hub["listSessions"] = () => [{ id: "c9", title: "Fresh" }];
    f.hub["me"] = () => ({ permission_modes: ["ask", "free"], modes_note: "n", skills: { local: true } });
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    const marks = f.native.calls.filter((c) => c.cmd === "launch_mark").map((c) => c.args["step"]);
    // The two syncs run side by side, so their marks come in either order.
    expect(marks[0]).toBe("chat shown");
    expect([...marks].sort()).toEqual(["chat shown", "chats refreshed", "kob sync done"]);
    expect(shell.store.get()).toMatchObject({ freeOffered: true, allowedModes: ["ask", "free"], skills: { local: true } });
    expect(readKey("larkspur.sessions")).toEqual([{ id: "c9", title: "Fresh" }]);
    expect(readKey("larkspur.launch")).toEqual({ hub_url: "http://127.0.0.1:9" });
  });
});

describe("chats", () => {
  it("marks the Hub offline when the chats list can't be reached", async () => {
    f.hub["listSessions"] = () => {
      throw { message: "unreachable: no route" };
    };
    const shell = new Shell(f.backend);
    await shell.refreshChats();
    expect(shell.store.get().chatsUnreachable).toBe(true);
  });

  it("asks before deleting and replaces the open chat with a new one", async () => {
    let asked = "";
    f.answers["plugin:dialog|message"] = (args) => {
      asked = String(args["message"]);
      return "Yes";
    };
    const shell = new Shell(f.backend);
    shell.store.set({ chatId: "c1", chats: [{ id: "c1" }] });
    await shell.deleteChat("c1");
    expect(asked).toBe(`Delete "Untitled" and its files? This can't be undone.`);
    expect(f.hubCalls).toContain("deleteSession");
    expect(shell.store.get().chatId).toBeNull();
  });

  it("asks once however often delete is pressed while the question is open", async () => {
    let asked = 0;
    f.answers["plugin:dialog|message"] = async () => {
      asked++;
      await settle(2);
      return "No";
    };
    const shell = new Shell(f.backend);
    await Promise.all([shell.deleteChat("c1"), shell.deleteChat("c1")]);
    expect(asked).toBe(1);
    expect(f.hubCalls).not.toContain("deleteSession");
  });

  it("keeps the chat and says why when the delete fails", async () => {
    f.answers["plugin:dialog|message"] = () => "Yes";
    f.hub["deleteSession"] = () => {
      throw { message: "not_found: /sessions/c1" };
    };
    const shell = new Shell(f.backend);
    shell.store.set({ chatId: "c1", chats: [{ id: "c1", title: "Plans" }] });
    await shell.deleteChat("c1");
    expect(shell.store.get()).toMatchObject({ chatId: "c1", error: "Couldn't delete this chat: not_found: /sessions/c1" });
  });

  it("opens a stored chat with its folder, or says why it couldn't", async () => {
    f.answers["workspaces_recent"] = () => [{ id: "w1", label: "site", exists: false }];
    f.hub["getSession"] = () => ({
      messages: [{ id: "1", role: "user", content: "hi" }],
      workspace: { id: "w1", label: "site" },
      assistant: { id: "a1", name: "Writer" },
    });
    const shell = new Shell(f.backend);
    await shell.openChat("c3");
    await settle();
    expect(shell.store.get().transcript.messages.map((m) => m.content)).toEqual(["hi"]);
    expect(shell.store.get().folder).toEqual({ open: null, missing: { id: "w1", label: "site" } });
    expect(shell.store.get().assistant?.name).toBe("Writer");

    f.hub["getSession"] = () => {
      throw { message: "unreachable: down" };
    };
    await shell.openChat("c4");
    expect(shell.store.get().error).toBe("Couldn't open this chat: unreachable: down");
  });

  it("answers every waiting permission card no when the chat is left", async () => {
    const shell = new Shell(f.backend);
    const answers: string[] = [];
    shell.store.set({
      pendingAsks: [1, 2].map((id) => ({ id, chatId: "c1", call: {}, ask: {}, answer: (a: string) => answers.push(a) })),
    });
    shell.newChat();
    expect(answers).toEqual(["no", "no"]);
    expect(shell.store.get().pendingAsks).toEqual([]);
  });
});

describe("attachment", () => {
  it("refuses an unsupported type before uploading anything", async () => {
    const shell = new Shell(f.backend);
    await shell.attachPath("/home/u/image.png");
    expect(shell.store.get().attachment).toMatchObject({
      name: "image.png",
      state: "error",
      error: "image.png: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text.",
    });
    expect(f.hubCalls).not.toContain("createSession");
  });

  it("creates the chat, reports progress and becomes ready with the file id", async () => {
    const seen: number[] = [];
    f.answers["upload_file"] = (args) => {
      f.native.send(args, "onProgress", { sent: 5, total: 10 });
      seen.push(shellRef.store.get().attachment?.progress ?? -1);
      return { file_id: "f1", chars: 1234 };
    };
    const shellRef = new Shell(f.backend);
    await shellRef.attachPath("C:\\docs\\Report.PDF");
    expect(seen).toEqual([0.5]);
    expect(shellRef.store.get().attachment).toEqual({
      name: "Report.PDF",
      state: "ready",
      progress: 1,
      fileId: "f1",
      chars: 1234,
    });
    expect(shellRef.store.get().chatId).toBe("c1");
  });
});

describe("ways out of a chat while its reply runs", () => {
  // The open chat c1 has a reply running with a permission card waiting, and the map is open.
  function running(busy: boolean) {
    const shell = new Shell(f.backend);
    const answers: string[] = [];
    shell.store.set({
      chatId: "c1",
      mapOpen: true,
      transcript: { messages: [], busy },
      pendingAsks: [{ id: 1, chatId: "c1", call: {}, ask: {}, answer: (a: string) => answers.push(a) }],
    });
    return { shell, answers };
  }

  it.each<[string, (s: Shell) => void, { chatId: string | null; draft: string }]>([
    ["New chat", (s) => s.panels.newChat(), { chatId: null, draft: "" }],
    ["another chat", (s) => s.panels.openChat("c2"), { chatId: "c2", draft: "" }],
    ["the map's Ask Larkspur", (s) => s.panels.askAbout("Weekly report"), { chatId: null, draft: 'About the automation "Weekly report": ' }],
  ])("%s waits while the reply runs, and leaves once it ended", async (_n, leave, left) => {
    const busy = running(true);
    leave(busy.shell);
    await settle();
    expect(busy.shell.store.get()).toMatchObject({ chatId: "c1", draft: "", mapOpen: true });
    expect(busy.shell.epoch()).toBe(0);
    expect(busy.answers).toEqual([]);
    expect(busy.shell.panels.leaveWaits()).toBe("A reply is still running: stop it, or wait for it to finish.");

    const idle = running(false);
    expect(idle.shell.panels.leaveWaits()).toBeNull();
    leave(idle.shell);
    await settle();
    expect(idle.shell.store.get()).toMatchObject({ ...left, mapOpen: false });
    expect(idle.answers).toEqual(["no"]);
  });

  it.each<[string, boolean, boolean, string[]]>([
    ["a running reply is stopped on the Hub before the token goes", true, true, ["stopTurn c1", "sign_out"]],
    ["a stop that fails doesn't hold the sign-out back", true, false, ["stopTurn c1", "sign_out"]],
    ["with no reply running nothing is stopped", false, true, ["sign_out"]],
  ])("sign-out: %s", async (_n, busy, stops, want) => {
    const order: string[] = [];
    f.hub["stopTurn"] = (id) => {
      order.push(`stopTurn ${String(id)}`);
      if (!stops) throw { message: "unreachable: down" };
      return null;
    };
    f.answers["sign_out"] = () => void order.push("sign_out");
    const { shell } = running(busy);
    await shell.signOutOnHub(false);
    expect(order).toEqual(want);
  });
});

// Signing out left the organisation's skills in the slash menu and in what the local configuration
// was resolved with, and the start-up sync could write the account and connections caches back.
describe("what a sign-out forgets for good", () => {
  const linked = (name: string) => ({ state: "linked", email: "a@b", org: { uuid: `u-${name}`, name } });
  const record = { uuid: "0123abcd-0123-abcd-0123-0123456789ab", name: "n", application: "Gmail", type: "", createdBy: "" };
  const platformKeys = () => [...storage.data.keys()].filter((k) => k.startsWith("larkspur.kob-"));

  function later<T>() {
    let answer: (v: T) => void = () => undefined;
    const promise = new Promise<T>((r) => (answer = r));
    return { promise, answer };
  }

  // Each case: which of the sync's two reads answers only after the sign-out.
  it.each(["the account", "the connections"])("the start-up sync whose read of %s answers after it writes no cache", async (late) => {
    const account = later<unknown>();
    const connections = later<unknown>();
    const saved: string[] = [];
    writeKey("larkspur.kob-account", linked("Acme"));
    const b = f.backend as unknown as Record<string, unknown>;
    b["kobAccount"] = () => (late === "the account" ? account.promise : Promise.resolve(linked("Acme")));
    b["kobConnections"] = () => connections.promise;
    b["kobSaveConnections"] = async (uuid: string) => void saved.push(uuid);
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    shell.signOut();
    expect(platformKeys()).toEqual([]);
    account.answer(linked("Acme"));
    connections.answer([record]);
    await settle();
    expect(platformKeys()).toEqual([]);
    expect(saved).toEqual([]);
  });

  it("the slash menu and the local configuration see none of the organisation's skills after it, and the next sign-in reads its own", async () => {
    f.hub["me"] = () => ({ permission_modes: ["ask"], skills: { local: true } });
    const resolvedWith: string[][] = [];
    f.answers["local_config_resolve"] = (a) => {
      const org = a["orgSkills"] as { handle: string; description: string }[];
      resolvedWith.push(org.map((s) => s.handle));
      return { skills: org.map((s) => ({ ...s, source: "org", user_invocable: true })), settings: {} };
    };
    const orgSkills = [later<unknown>(), later<unknown>()];
    let reads = 0;
    (f.backend as unknown as Record<string, unknown>)["kobSkills"] = () => orgSkills[reads++]?.promise;
    const shell = new Shell(f.backend);
    const flow = new LocalConfigFlow(shell.store, f.backend);
    const stop = flow.follow();
    await shell.start();
    await settle();
    const menu = () => {
      const s = shell.store.get();
      return menuSkills(s.localConfig, s.orgSkills, true)?.map((m) => m.handle);
    };

    flow.wantSkills();
    orgSkills[0]?.answer({ skills: [{ handle: "acme-deploy", description: "d", version: "1" }] });
    await settle();
    expect(menu()).toEqual(["acme-deploy"]);
    expect(resolvedWith.at(-1)).toEqual(["acme-deploy"]);

    const before = resolvedWith.length;
    shell.signOut();
    await settle();
    expect(shell.store.get()).toMatchObject({ orgSkills: null, localConfig: null });
    expect(menu()).toBeUndefined();

    await shell.settingsSaved();
    await settle();
    expect(resolvedWith.at(-1)).toEqual([]);
    flow.wantSkills();
    expect(reads).toBe(2);
    orgSkills[1]?.answer({ skills: [{ handle: "globex-report", description: "d", version: "1" }] });
    await settle();
    expect(menu()).toEqual(["globex-report"]);
    expect(resolvedWith.at(-1)).toEqual(["globex-report"]);
    expect(resolvedWith.slice(before).flat()).not.toContain("acme-deploy");
    stop();
  });

  it("the Hub's me asked before it and answered after the next sign-in leaves that sign-in's modes and skills as they are", async () => {
    const first = later<unknown>();
    f.hub["me"] = () => first.promise;
    const shell = new Shell(f.backend);
    await shell.start();
    await settle();
    shell.signOut();
    f.hub["me"] = () => ({ permission_modes: ["ask"], skills: { local: false, sources: ["user"] } });
    await shell.settingsSaved();
    await settle();
    first.answer({ permission_modes: ["ask", "workspace", "free"], skills: { local: true, sources: ["org"] } });
    await settle();
    expect(shell.store.get()).toMatchObject({ allowedModes: ["ask"], freeOffered: false, skills: { local: false, sources: ["user"] } });
  });

  // Each case: which read answers only after the sign-out.
  it.each(["the organisation's skills", "the local configuration"])("%s read before it and answered after it land nowhere", async (late) => {
    const orgSkills = later<unknown>();
    const config = later<unknown>();
    const acme = { skills: [{ handle: "acme-deploy", description: "d", version: "1" }] };
    (f.backend as unknown as Record<string, unknown>)["kobSkills"] = () => (late === "the local configuration" ? Promise.resolve(acme) : orgSkills.promise);
    f.answers["local_config_resolve"] = (a) =>
      (a["orgSkills"] as unknown[]).length > 0 ? config.promise : { skills: [], settings: {} };
    const shell = new Shell(f.backend);
    const flow = new LocalConfigFlow(shell.store, f.backend);
    const stop = flow.follow();
    await shell.start();
    await settle();
    flow.wantSkills();
    await settle();
    const menu = () => menuSkills(shell.store.get().localConfig, shell.store.get().orgSkills, true)?.map((m) => m.handle) ?? [];
    shell.signOut();
    orgSkills.answer(acme);
    config.answer({ skills: [{ handle: "acme-deploy", source: "org", user_invocable: true }], settings: {} });
    await settle();
    expect(shell.store.get()).toMatchObject({ orgSkills: null, localConfig: null });
    await shell.settingsSaved();
    await settle();
    expect(menu()).toEqual([]);
    stop();
  });
});
