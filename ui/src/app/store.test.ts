import { Store } from "./store";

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
