import { describe, expect, it } from "vitest";
import { webkitNative, type ShellHooks } from "./native";

type ShellWindow = Window & { __larkspurShell?: ShellHooks };

function answer(data: unknown, source: MessageEventSource | null) {
  window.dispatchEvent(new MessageEvent("message", { data, source }));
}

describe("webkitNative", () => {
  it("posts calls to its own window and settles them only from answers this window sent", async () => {
    const posted: unknown[] = [];
    window.addEventListener("message", (e) => posted.push(e.data));
    const native = webkitNative(window);
    const call = native.invoke("launch_mark", { step: "x" });
    await new Promise((r) => setTimeout(r, 0));
    expect(posted).toContainEqual({ larkspur: "call", id: 1, cmd: "launch_mark", args: { step: "x" } });

    // A frame's forged answer is ignored; the window's own answer settles the call.
    answer({ larkspur: "answer", id: 1, ok: false, error: "forged" }, null);
    answer({ larkspur: "answer", id: 1, ok: true, value: null }, window);
    await expect(call).resolves.toBeNull();

    const failing = native.invoke("launch_mark", {});
    answer({ larkspur: "answer", id: 2, ok: false, error: "command launch_mark missing required key step" }, window);
    await expect(failing).rejects.toBe("command launch_mark missing required key step");
  });

  it("routes channel batches by id and drops messages of closed channels", () => {
    const native = webkitNative(window);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = native.channel((m) => a.push(m));
    const cb = native.channel((m) => b.push(m));
    const hooks = (window as ShellWindow).__larkspurShell;
    hooks?.channel([
      [ca.arg.__larkspurChannel, 1],
      [cb.arg.__larkspurChannel, "x"],
      [ca.arg.__larkspurChannel, 2],
    ]);
    ca.close();
    hooks?.channel([[ca.arg.__larkspurChannel, 3]]);
    expect(a).toEqual([1, 2]);
    expect(b).toEqual(["x"]);
  });

  it("parses the messages handed over as text, and one that fails costs no other", () => {
    const native = webkitNative(window);
    const seen: unknown[] = [];
    const reported: unknown[] = [];
    const reportError = (e: unknown) => reported.push(e);
    Object.assign(window, { reportError });
    try {
      const c = native.channel((m) => {
        if (m === "throw") throw new Error("handler failed");
        seen.push(m);
      });
      const id = c.arg.__larkspurChannel;
      (window as ShellWindow).__larkspurShell?.channel([
        [id, "first"],
        [id, '{"type":"token","__proto__":{"polluted":true},"__proto__":null}', 1],
        [id, "throw"],
        [id, "{not json", 1],
        [id, '[{"__proto__":[]}]', 1],
        [id, "last"],
      ]);
      expect(seen).toHaveLength(4);
      const [, proto, nested] = seen as [unknown, Record<string, unknown>, Array<Record<string, unknown>>];
      // "__proto__" is a member like any other, the last one counting, and no prototype changed.
      expect(Object.keys(proto)).toEqual(["type", "__proto__"]);
      expect(Object.getOwnPropertyDescriptor(proto, "__proto__")?.value).toBeNull();
      expect(Object.getPrototypeOf(proto)).toBe(Object.prototype);
      expect(Object.getOwnPropertyDescriptor(nested[0], "__proto__")?.value).toEqual([]);
      expect(({} as Record<string, unknown>)["polluted"]).toBeUndefined();
      expect(seen[0]).toBe("first");
      expect(seen[3]).toBe("last");
      expect(reported.map((e) => (e as Error).name)).toEqual(["Error", "SyntaxError"]);
    } finally {
      Reflect.deleteProperty(window, "reportError");
    }
  });

  it("delivers window events to listeners until they stop", () => {
    const native = webkitNative(window);
    const seen: unknown[] = [];
    const stop = native.listen("connect-link", (p) => seen.push(p));
    (window as ShellWindow).__larkspurShell?.event("connect-link", 1);
    stop();
    (window as ShellWindow).__larkspurShell?.event("connect-link", 2);
    expect(seen).toEqual([1]);
  });

  it("hands a window event to every listener however one of them fails, and reports the failure", () => {
    const native = webkitNative(window);
    const seen: unknown[] = [];
    const reported: unknown[] = [];
    Object.assign(window, { reportError: (e: unknown) => reported.push(e) });
    try {
      native.listen("connect-link", () => {
        throw new Error("listener failed");
      });
      native.listen("connect-link", (p) => seen.push(p));
      (window as ShellWindow).__larkspurShell?.event("connect-link", 1);
      expect(seen).toEqual([1]);
      expect(reported.map((e) => (e as Error).message)).toEqual(["listener failed"]);
    } finally {
      Reflect.deleteProperty(window, "reportError");
    }
  });
});
