import { pacedFrames, Store, type FrameClock } from "./store";

describe("store", () => {
  it("tells deferred changes once per scheduled flush and other changes at once", () => {
    const flushes: (() => void)[] = [];
    const store = new Store({ n: 0, text: "" }, { schedule: (f) => flushes.push(f) });
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.get().n));
    store.set({ n: 1 }, { defer: true });
    store.set({ n: 2 }, { defer: true });
    expect(seen).toEqual([]);
    expect(flushes).toHaveLength(1);
    store.set({ text: "typed" });
    expect(seen).toEqual([2]);
    flushes[0]?.();
    expect(seen).toEqual([2, 2]);
    store.set({ n: 2 });
    expect(seen).toHaveLength(2);
  });
});

describe("paced frames", () => {
  // A clock whose frames and timers run when the test says.
  function fakeClock() {
    let now = 0;
    const frames: (() => void)[] = [];
    const timers: { at: number; run: () => void }[] = [];
    const clock: FrameClock = {
      now: () => now,
      frame: (run) => frames.push(run),
      after: (run, ms) => timers.push({ at: now + ms, run }),
    };
    const advance = (ms: number) => {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.run();
      }
      for (const f of frames.splice(0)) f();
    };
    return { clock, advance, waiting: () => frames.length + timers.length };
  }

  it("tells a stream of deferred changes on frames at least the gap apart, with every change since", () => {
    const c = fakeClock();
    const store = new Store({ text: "", typed: "" }, { schedule: pacedFrames(50, c.clock) });
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.get().text));
    // The first change is drawn on the next frame.
    store.set({ text: "a" }, { defer: true });
    c.advance(16);
    expect(seen).toEqual(["a"]);
    // Changes within the gap wait for the first frame after it, then come together.
    for (const t of ["ab", "abc", "abcd"]) {
      store.set({ text: t }, { defer: true });
      c.advance(10);
    }
    expect(seen).toEqual(["a"]);
    c.advance(30);
    expect(seen).toEqual(["a", "abcd"]);
    // A change told at once is not held back, and carries the deferred text with it.
    store.set({ text: "abcde" }, { defer: true });
    store.set({ typed: "x" });
    expect(seen).toEqual(["a", "abcd", "abcde"]);
    c.advance(100);
    expect(c.waiting()).toBe(0);
  });
});
