import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import { REPLY_RUNNING } from "../state/leaving";
import { OrgDetail } from "./OrgDetail";
import { OrgMap, type OrgMapBridge } from "./OrgMap";
import { automationLine, graphOf, detailOf, latestRuns, mapOf, relativeTime, spherePoint, wirePath, type Automation } from "./orgMap";

// jsdom draws no canvas: the map shows its fallback, as in a web view without WebGL.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

const NOW = Date.parse("2026-06-01T12:00:00Z");
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe("the map's texts", () => {
  it.each([
    [59, "just now"],
    [61 * 60, "1 h ago"],
    [5 * 60 + 30, "5 min ago"],
    [3 * 86400 + 5, "3 d ago"],
    [-30, "just now"],
  ])("%s seconds ago reads %s", (s, text) => {
    expect(relativeTime(NOW, NOW - s * 1000)).toBe(text);
  });

  it.each<[Partial<Automation>, string]>([
    [{ online: false, status: "" }, "Offline"],
    [{ online: false, status: "Paused by admin" }, "Paused by admin"],
    [{ online: true }, "Online, never ran"],
    [{ online: true, run: { state: "running", started_at: ago(120) } }, "Running, started 2 min ago"],
    [{ online: true, run: { state: "running" } }, "Running"],
    [{ online: true, run: { state: "failed", started_at: ago(7200) } }, "Failed 2 h ago"],
    [{ online: true, run: { state: "done", finished_at: ago(59), started_at: ago(9000) } }, "Finished just now"],
    [{ online: true, run: { state: "done", finished_at: "garbage" } }, "Finished"],
  ])("an automation %j reads %s", (over, line) => {
    expect(automationLine({ uuid: "u", name: "n", online: true, status: "", ...over }, NOW)).toBe(line);
  });

  it("keeps the five newest runs with a time, each with its word", () => {
    const runs = mapOf({
      automations: [
        { uuid: "1", name: "a", run: { state: "running", started_at: ago(10) } },
        { uuid: "2", name: "b", run: { state: "failed", finished_at: ago(5) } },
        { uuid: "3", name: "c", run: { state: "done" } },
        ...[20, 30, 40, 50].map((s, i) => ({ uuid: `x${i}`, name: `x${i}`, run: { state: "done", finished_at: ago(s) } })),
      ],
    }).automations;
    expect(latestRuns(runs).map((e) => `${e.name} ${e.word}`)).toEqual(["b failed", "a started", "x0 finished", "x1 finished", "x2 finished"]);
  });

  it("builds the detail's layers once per node, drops empty ones and marks the live step", () => {
    const g = graphOf(
      detailOf({
        live: { agent: "writer", task: "draft", tool: "mail" },
        graph: [
          { role: "writer", tasks: [{ name: "draft", tools: [{ name: "mail" }, { name: "docs" }] }, { name: "send", tools: [{ name: "mail" }] }] },
          { role: "checker", tasks: [{ name: "draft", tools: [] }] },
        ],
      }),
    );
    expect(g.layers.map((l) => [l.title, l.nodes.map((n) => n.id)])).toEqual([
      ["Agents", ["agent:writer", "agent:checker"]],
      ["Tasks", ["task:writer/draft", "task:writer/send", "task:checker/draft"]],
      ["Tools", ["tool:mail", "tool:docs"]],
    ]);
    expect(g.edges.length).toBe(6);
    expect([...g.live]).toEqual(["agent:writer", "task:writer/draft", "tool:mail"]);
  });

  it("draws a wire from a card's facing side to the circle around the core", () => {
    const core = { left: 300, right: 700, top: 0, bottom: 400 };
    expect(wirePath({ left: 0, right: 200, top: 180, bottom: 220 }, core)).toBe("M200 200 C285.8 200 321.68 200 356 200");
    expect(wirePath({ left: 800, right: 1000, top: 180, bottom: 220 }, core)).toBe("M800 200 C714.2 200 678.32 200 644 200");
  });

  it("spreads the sphere's points from the top pole to the bottom one", () => {
    expect(spherePoint(0, 1)).toEqual([1, 0, 0]);
    const top = spherePoint(0, 5);
    const bottom = spherePoint(4, 5);
    expect([top[1], bottom[1]]).toEqual([1, -1]);
    for (let i = 0; i < 5; i++) expect(Math.hypot(...spherePoint(i, 5))).toBeCloseTo(1);
  });
});

function mapBridge(answer: () => unknown, detail?: () => unknown): OrgMapBridge & { orgMap: ReturnType<typeof vi.fn> } {
  const b: OrgMapBridge & { orgMap: ReturnType<typeof vi.fn> } = { orgMap: vi.fn(async () => answer()) };
  if (detail) b.orgAutomation = vi.fn(async () => detail());
  return b;
}

const automations = (n: number) => Array.from({ length: n }, (_, i) => ({ uuid: `a${i}`, name: `Flow ${i}`, online: true, run: i === 0 ? { state: "running", started_at: ago(30) } : undefined }));

describe("the map view", () => {
  it("shows six automations, then all with See all, and six agents with the rest counted", async () => {
    render(<OrgMap bridge={mapBridge(() => ({ automations: automations(7), agents: Array.from({ length: 8 }, (_, i) => ({ name: `Agent ${i}`, role: i === 0 ? "Agent 0" : "writer" })), at: Date.now() / 1000 }))} onClose={vi.fn()} onSettings={vi.fn()} onAsk={vi.fn()} />);
    await act(() => settle());
    const group = screen.getByRole("region", { name: "Automations" });
    expect(group.querySelectorAll(".org-card").length).toBe(6);
    fireEvent.click(within(group).getByRole("button", { name: "See all 7" }));
    expect(group.querySelectorAll(".org-card").length).toBe(7);
    expect(within(group).getByRole("button", { name: "Show fewer" })).toBeTruthy();
    const agents = screen.getByRole("region", { name: "Agents" });
    expect(agents.querySelectorAll(".org-item").length).toBe(6);
    expect(within(agents).getByText("and 2 more")).toBeTruthy();
    expect(agents.querySelector(".org-item")?.textContent).toBe("Agent 0");
    expect(screen.getByText("7 automations · updated just now")).toBeTruthy();
    expect(screen.getByRole("img", { name: "7 automations: 1 running, 0 failed" })).toBeTruthy();
    expect(document.querySelector(".org-card")?.tagName).toBe("DIV");
  });

  it("asks to link the account on a 409, offers Settings, and keeps polling", async () => {
    const b = mapBridge(() => Promise.reject({ message: "http 409: not linked", status: 409 }));
    const onSettings = vi.fn();
    render(<OrgMap bridge={b} onClose={vi.fn()} onSettings={onSettings} onAsk={vi.fn()} pollMs={20} />);
    await act(() => settle());
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toBe("Link your Velmor account to see your organization.Settings");
    fireEvent.click(within(banner).getByRole("button", { name: "Settings" }));
    expect(onSettings).toHaveBeenCalled();
    await act(() => new Promise((r) => setTimeout(r, 60)));
    expect(b.orgMap.mock.calls.length).toBeGreaterThan(1);
  });

  it("skips its polls while the document is hidden and reads again when it shows", async () => {
    const b = mapBridge(() => ({ automations: [] }));
    let state = "hidden";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state as DocumentVisibilityState);
    try {
      const { unmount } = render(<OrgMap bridge={b} onClose={vi.fn()} onSettings={vi.fn()} onAsk={vi.fn()} pollMs={10} />);
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(b.orgMap).not.toHaveBeenCalled();
      state = "visible";
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
      expect(b.orgMap).toHaveBeenCalledTimes(1);
      unmount();
      const calls = b.orgMap.mock.calls.length;
      await new Promise((r) => setTimeout(r, 40));
      expect(b.orgMap.mock.calls.length).toBe(calls);
    } finally {
      spy.mockRestore();
    }
  });

  it("opens an automation's detail after the pick, with its graph and runs, and goes back", async () => {
    const detail = {
      name: "Flow 0",
      status: "Online",
      live: { agent: "writer", task: "draft" },
      graph: [{ role: "writer", tasks: [{ name: "draft", tools: [{ name: "mail", app: "gmail" }] }] }],
      inputs: ["week"],
      runs: [{ id: "r1", state: "failed", started_at: new Date(Date.now() - 600_000).toISOString(), error: "quota" }, { id: "r2", state: "finished" }],
      notes: ["tools of one agent"],
    };
    const onAsk = vi.fn();
    render(<OrgMap bridge={mapBridge(() => ({ automations: automations(2) }), () => detail)} onClose={vi.fn()} onSettings={vi.fn()} onAsk={onAsk} />);
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: /Flow 0/ }));
    expect(document.querySelector(".org-map-stage")?.className).toBe("org-map-stage zoomed");
    expect(screen.queryByRole("region", { name: "Automation Flow 0" })).toBeNull();
    await act(() => new Promise((r) => setTimeout(r, 700)));
    await act(() => settle());
    const view = screen.getByRole("region", { name: "Automation Flow 0" });
    expect(view.querySelector(".org-detail-title")?.textContent).toBe("Flow 0 Online · running now");
    expect([...view.querySelectorAll(".org-graph-col")].map((c) => c.getAttribute("aria-label"))).toEqual(["Agents", "Tasks", "Tools", "Apps"]);
    expect([...view.querySelectorAll(".org-node.live")].map((n) => n.textContent)).toEqual(["writer", "draft"]);
    expect([...within(view).getByRole("region", { name: "Latest runs" }).querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Failed started 10 min agoquota", "Finished"]);
    expect(within(view).getByRole("status").textContent).toBe("Part of it is missing: tools of one agent");
    fireEvent.click(within(view).getByRole("button", { name: "Ask Larkspur" }));
    expect(onAsk).toHaveBeenCalledWith("Flow 0");
    fireEvent.click(within(view).getByRole("button", { name: "← Map" }));
    expect(screen.queryByRole("region", { name: "Automation Flow 0" })).toBeNull();
  });

  it("closes Ask Larkspur while a reply runs and says why", async () => {
    const onAsk = vi.fn();
    const detail = { name: "Flow 0", status: "Online", graph: [], runs: [] };
    // One bridge for both renders: only the reply's state changes, so the detail isn't read again.
    const bridge = { orgAutomation: async () => detail };
    const { rerender } = render(<OrgDetail bridge={bridge} uuid="u0" name="Flow 0" onBack={vi.fn()} onAsk={onAsk} askWaits={REPLY_RUNNING} />);
    await act(() => settle());
    const ask = screen.getByRole("button", { name: "Ask Larkspur" });
    fireEvent.click(ask);
    expect(onAsk).not.toHaveBeenCalled();
    expect(ask).toHaveProperty("disabled", true);
    expect(document.getElementById(ask.getAttribute("aria-describedby") ?? "")?.textContent).toBe(REPLY_RUNNING);
    rerender(<OrgDetail bridge={bridge} uuid="u0" name="Flow 0" onBack={vi.fn()} onAsk={onAsk} askWaits={null} />);
    fireEvent.click(screen.getByRole("button", { name: "Ask Larkspur" }));
    expect(onAsk).toHaveBeenCalledWith("Flow 0");
    expect(screen.queryByText(REPLY_RUNNING)).toBeNull();
  });

  it("says why a detail has no graph", async () => {
    for (const [runs, text] of [
      [[], "It never ran: it shows its status and inputs only."],
      [[{ id: "r", state: "finished" }], "Its runs left no events to draw: it shows its status and inputs only."],
    ] as const) {
      const { unmount } = render(<OrgMap bridge={mapBridge(() => ({ automations: automations(1) }), () => ({ name: "x", status: "", graph: [], runs }))} onClose={vi.fn()} onSettings={vi.fn()} onAsk={vi.fn()} />);
      await act(() => settle());
      vi.spyOn(window, "matchMedia").mockImplementation((q) => ({ matches: q.includes("reduced-motion") }) as MediaQueryList);
      fireEvent.click(screen.getByRole("button", { name: /Flow 0/ }));
      await act(() => settle());
      expect(screen.getByText(text)).toBeTruthy();
      vi.restoreAllMocks();
      unmount();
    }
  });
});
