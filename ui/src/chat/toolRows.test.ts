import { agentSummary, formatMs, hostedStatus, hostedTitle, lastLines, metricsRows, plural, runTime, showsOutput } from "./toolRows";
import type { ToolRow } from "../transcript/transcript";

const run = (over: Partial<ToolRow>): ToolRow => ({
  tool: "web-research",
  kind: "run",
  state: "running",
  inputs: {},
  startedAt: 0,
  summary: null,
  parentId: null,
  ...over,
});

describe("hosted tool titles", () => {
  it.each<[string, Partial<ToolRow>, string, string]>([
    ["reading one page", { step: "reading", count: 1 }, "Reading 1 page", ""],
    ["reading three pages", { step: "reading", count: 3 }, "Reading 3 pages", ""],
    ["searching twice", { step: "searching", count: 2 }, "Searching the web", "2 searches"],
    ["velmor sources", { tool: "velmor-expert", step: "reading", count: 2 }, "Reading 2 sources", ""],
    ["queued", { step: "queued" }, "Starting the agent", ""],
    ["planning", { step: "thinking" }, "Planning the search", ""],
    ["no step yet", { status: "warming up" }, "Searching the web", "warming up"],
    ["an unknown tool", { tool: "mystery" }, "Tool", "starting"],
    ["done", { state: "done" }, "Searched the web", "done"],
    ["stopped", { state: "stopped" }, "Stopped", "stopped"],
    ["an app action names the app", { tool: "app-action", inputs: { app: "Mailbox" } }, "Acting in Mailbox", "starting"],
  ])("%s", (_n, over, title, status) => {
    expect(hostedTitle(run(over))).toBe(title);
    expect(hostedStatus(run(over))).toBe(status);
  });

  it("counts time while running and shows the duration after", () => {
    expect(runTime(run({ startedAt: 1_000 }), 4_900)).toBe("3s");
    expect(runTime(run({ startedAt: 9_000 }), 4_000)).toBe("0s");
    expect(runTime(run({ state: "done", durationS: 2.25 }), 0)).toBe("2.3s");
    expect(runTime(run({ state: "done" }), 0)).toBe("");
    expect([plural(1, "page"), plural(0, "page")]).toEqual(["1 page", "0 pages"]);
  });
});

describe("client call output and agent summaries", () => {
  it("shows output for cmd.run always and for browser tools only while running", () => {
    expect(showsOutput(run({ kind: "client", tool: "cmd.run", state: "done", output: "x" }))).toBe(true);
    expect(showsOutput(run({ kind: "client", tool: "browser.fetch", output: "x" }))).toBe(true);
    expect(showsOutput(run({ kind: "client", tool: "browser.fetch", state: "done", output: "x" }))).toBe(false);
    expect(lastLines("a\nb\nc\n", 2)).toBe("b\nc");
  });

  it("sums up an agent row by the paths its client calls touched", () => {
    const child = (path: unknown) => run({ kind: "client", tool: "fs.read", inputs: { path } });
    const agent = run({ kind: "agent", tool: "workspace" });
    expect(agentSummary(agent, [child("a"), child("b"), child("a"), child(""), child(3), child("c"), child("d")])).toBe("a, b +2");
    expect(agentSummary({ ...agent, summary: "Own words" }, [child("a")])).toBe("Own words");
  });
});

describe("turn metrics", () => {
  it.each([
    [999, "999 ms"],
    [1000, "1.0 s"],
    [1234, "1.2 s"],
    [undefined, "—"],
  ])("a time of %s reads %s", (ms, want) => {
    expect(formatMs(ms)).toBe(want);
  });

  it("shows the route with its fallback and the confidence in percent", () => {
    expect(metricsRows({ route: "chat", route_fallback: true, route_confidence: 0.876, router_ms: 1234 })).toEqual([
      ["Route", "chat (fallback)"],
      ["Zel confidence", "88%"],
      ["Router", "1.2 s"],
      ["First token", "—"],
      ["KOB tool", "—"],
      ["Total", "—"],
    ]);
  });
});
