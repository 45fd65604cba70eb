import { clearLocalCaches, setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import { loadCachedConnections, type ConnectionRecord } from "./connections";
import { startConnectWatch, type WatchBridge, type WatchTiming } from "./connectWatch";

beforeEach(() => setStorage(memoryStorage()));
afterEach(() => setStorage(undefined));

const gmail = (uuid: string): ConnectionRecord => ({ uuid, name: "Mail", application: "Gmail", type: "", createdBy: "" });
const OLD = "00000000-0000-0000-0000-000000000001";
const NEW = "00000000-0000-0000-0000-000000000002";

// A bridge whose stage and connections follow a script: stages[i] is the stage at poll i (the
// last repeats); lists[i] the i-th reading of the connections (the last repeats).
function scripted(stages: (string | Error)[], lists: (ConnectionRecord[] | Error)[]) {
  const calls: string[] = [];
  let poll = 0;
  let read = 0;
  const at = <T>(xs: T[], i: number) => xs[Math.min(i, xs.length - 1)] as T;
  const bridge: WatchBridge = {
    openKobConnect: async (goal) => void calls.push(`open ${goal.slug}`),
    kobConnectStage: async () => {
      const s = at(stages, poll++);
      if (s instanceof Error) throw s;
      return s;
    },
    closeKobConnect: async () => void calls.push("close"),
    kobConnections: async () => {
      const l = at(lists, read++);
      if (l instanceof Error) throw l;
      return l;
    },
    kobAccount: async () => ({ state: "linked", org: { uuid: "u", name: "Acme" } }),
    kobSaveConnections: async (uuid) => void calls.push(`save ${uuid}`),
  };
  return { bridge, calls };
}

function clock(): WatchTiming {
  let now = 0;
  return {
    pollMs: 1000,
    giveUpMs: 900_000,
    browserCheckMs: 3000,
    closeDelayMs: 1500,
    now: () => now,
    sleep: async (ms) => {
      now += ms;
    },
  };
}

const target = { org: "Acme", slug: "gmail", name: "Gmail" };

it.each([
  ["returned, then listed", ["started", "authorizing", "returned"], [[gmail(OLD)], [gmail(OLD)], [gmail(OLD), gmail(NEW)]], "connected"],
  ["closed with a new connection", ["closed"], [[], [gmail(NEW)]], "unconfirmed"],
  ["closed without one", ["closed"], [[gmail(OLD)]], "closed"],
  ["moved", ["started", "moved"], [[]], "moved"],
  ["not offered", ["not_offered"], [[]], "not_offered"],
  ["a stage that can't be read", [new Error("gone")], [[]], "timeout"],
])("a watch that sees %s ends %s", async (_, stages, lists, state) => {
  const { bridge } = scripted(stages, lists);
  const outcome = await startConnectWatch(bridge, { ...target, slug: `gmail-${state}` }, undefined, undefined, clock());
  expect(outcome.state).toBe(state);
});

it("keeps polling while returned shows nothing new, then saves, waits and closes", async () => {
  const t = clock();
  const { bridge, calls } = scripted(["returned"], [[gmail(OLD)], [gmail(OLD)], [gmail(OLD)], [gmail(OLD), gmail(NEW)]]);
  const outcome = await startConnectWatch(bridge, target, undefined, undefined, t);
  expect(outcome).toEqual({ state: "connected", connection: gmail(NEW) });
  expect(calls).toEqual(["open gmail", "save u", "close"]);
  expect(t.now()).toBe(3000 + 1500);
});

it("tells of the browser once and reads the connections at most every 3 s meanwhile", async () => {
  const t = clock();
  let reads = 0;
  const { bridge } = scripted(["browser"], [[]]);
  const inner = bridge.kobConnections;
  bridge.kobConnections = async (org) => {
    reads++;
    return reads > 3 ? [gmail(NEW)] : inner(org);
  };
  let told = 0;
  const outcome = await startConnectWatch(bridge, { ...target, slug: "gmail_browser" , name: "Gmail" }, undefined, () => told++, t);
  expect(outcome.state).toBe("connected");
  expect(told).toBe(1);
  // one baseline read, then one read per 3 s of polling
  expect(reads).toBe(4);
  expect(t.now()).toBe(7000);
});

it("shares one watch between two callers of the same app", async () => {
  const { bridge, calls } = scripted(["started", "started", "closed"], [[], [gmail(NEW)]]);
  const t = clock();
  const first = startConnectWatch(bridge, { ...target, slug: "gmail_shared" }, undefined, undefined, t);
  await Promise.resolve();
  const second = startConnectWatch(bridge, { ...target, slug: "gmail_shared" }, undefined, undefined, t);
  expect(await first).toEqual(await second);
  expect(calls.filter((c) => c.startsWith("open"))).toHaveLength(2);
});

it("rejects when the window can't open", async () => {
  const { bridge } = scripted(["started"], [[]]);
  bridge.openKobConnect = async () => {
    throw "refusing";
  };
  await expect(startConnectWatch(bridge, { ...target, slug: "gmail_fail" }, undefined, undefined, clock())).rejects.toBe(
    "refusing",
  );
});

// A watch that found its connection after a sign-out wrote the cleared connections cache back.
it("a watch that finds the connection after a sign-out neither caches nor reports it", async () => {
  const t = clock();
  const { bridge, calls } = scripted(["started", "returned"], [[gmail(OLD)], [gmail(OLD), gmail(NEW)]]);
  const sleep = t.sleep;
  let polls = 0;
  t.sleep = async (ms) => {
    if (++polls === 2) clearLocalCaches();
    await sleep(ms);
  };
  const outcome = await startConnectWatch(bridge, { ...target, slug: "gmail-after" }, undefined, undefined, t);
  expect(outcome).toEqual({ state: "connected", connection: gmail(NEW) });
  expect(loadCachedConnections("Acme")).toBeNull();
  expect(calls).not.toContain("save u");
});
