// Texts of the tool rows and of the turn metrics, kept apart from the components that draw them.

import type { ChatIconName } from "../icons/Icon";
import type { ChatMessage, ToolRow } from "../transcript/transcript";

type IconName = Extract<ChatIconName, "globe" | "document" | "table" | "code" | "bolt" | "layout" | "plus" | "book" | "download" | "folder">;

interface HostedTool {
  icon: IconName;
  running: string;
  done: string;
}

export const HOSTED_TOOLS: Readonly<Record<string, HostedTool>> = {
  "web-research": { icon: "globe", running: "Searching the web", done: "Searched the web" },
  "file-analysis": { icon: "document", running: "Reading the file", done: "Read the file" },
  "table-analysis": {
    icon: "table",
    running: "Calculating over the spreadsheet",
    done: "Calculated over the spreadsheet",
  },
  "velmor-expert": { icon: "code", running: "Checking Velmor's source", done: "Checked Velmor's source" },
  "app-action": { icon: "bolt", running: "Acting in your app", done: "Acted in your app" },
  page: { icon: "layout", running: "Making the page", done: "Made the page" },
};

export const AGENT_ICONS: Readonly<Record<string, IconName>> = {
  web_research: "globe",
  app_action: "bolt",
  connect_app: "plus",
  velmor_kob: "code",
  velmor_docs: "book",
  file_question: "document",
  make_page: "layout",
  save_file: "download",
  workspace: "folder",
};

export const RUNNING_OUTPUT_LINES = 12;

/** "1 page", "3 pages"; words ending in a hissing sound take "es" ("2 searches"). */
export function plural(count: number, word: string): string {
  if (count === 1) return `${count} ${word}`;
  return `${count} ${word}${/(s|x|z|ch|sh)$/.test(word) ? "es" : "s"}`;
}

/** Whole seconds since the start, never below 0. */
export function elapsedSeconds(startedAt: number, now: number): number {
  return Math.max(0, Math.floor((now - startedAt) / 1000));
}

/** The outside app an app-action run acts in, from its `app` input. */
export function actingApp(run: ToolRow): string | undefined {
  const app = run.inputs["app"];
  return run.tool === "app-action" && typeof app === "string" && app !== "" ? app : undefined;
}

export function hostedTitle(run: ToolRow): string {
  const t = HOSTED_TOOLS[run.tool];
  const runningText = t?.running ?? "Tool";
  let title: string;
  if (run.state === "running") {
    switch (run.step) {
      case "queued":
        title = "Starting the agent";
        break;
      case "thinking":
        title = run.tool === "web-research" ? "Planning the search" : runningText;
        break;
      case "searching":
        title = run.tool === "velmor-expert" ? "Searching Velmor's docs and code" : "Searching the web";
        break;
      case "reading":
        title =
          run.count !== undefined
            ? "Reading " + plural(run.count, run.tool === "web-research" ? "page" : "source")
            : runningText;
        break;
      case "writing":
        title = "Writing the answer";
        break;
      default:
        title = runningText;
    }
  } else {
    title = run.state === "stopped" ? "Stopped" : (t?.done ?? "Tool");
  }
  const app = actingApp(run);
  return app ? title.replace("your app", app) : title;
}

export function hostedStatus(run: ToolRow): string {
  if (run.state !== "running") return run.state;
  if (run.step === "searching" && run.count !== undefined) return plural(run.count, "search");
  if (run.step) return "";
  return run.status || "starting";
}

/** "12s" while running, "3.4s" once the duration is known, else nothing. */
export function runTime(run: ToolRow, now: number): string {
  if (run.state === "running") return `${elapsedSeconds(run.startedAt, now)}s`;
  if (typeof run.durationS === "number") return `${run.durationS.toFixed(1)}s`;
  return "";
}

export function firstLineOfQuestion(run: ToolRow): string | undefined {
  const q = run.inputs["question"];
  return typeof q === "string" ? (q.split("\n", 1)[0] ?? "") : undefined;
}

export function hostedFailure(
  raw: { error?: unknown; http_status?: unknown } | null | undefined,
): string {
  const error = typeof raw?.error === "string" && raw.error !== "" ? raw.error : "The tool failed.";
  const status = raw?.http_status;
  if ((typeof status === "number" || typeof status === "string") && !error.includes(`HTTP ${status}`)) {
    return `${error} · HTTP ${status}`;
  }
  return error;
}

/** The last lines of a running call's output, a final line break dropped. */
export function lastLines(output: string, n: number = RUNNING_OUTPUT_LINES): string {
  const trimmed = output.endsWith("\n") ? output.slice(0, -1) : output;
  return trimmed.split("\n").slice(-n).join("\n");
}

export function showsOutput(run: ToolRow): boolean {
  if (!run.output) return false;
  return run.tool === "cmd.run" || (run.tool.startsWith("browser.") && run.state === "running");
}

/** The summary of an agent row: its own, else the paths its client calls touched. */
export function agentSummary(run: ToolRow, children: readonly ToolRow[]): string {
  if (run.summary) return run.summary;
  const paths: string[] = [];
  for (const c of children) {
    if (c.kind !== "client") continue;
    const p = c.inputs["path"];
    if (typeof p === "string" && p !== "" && !paths.includes(p)) paths.push(p);
  }
  if (paths.length === 0) return "";
  const shown = paths.slice(0, 2).join(", ");
  return paths.length > 2 ? `${shown} +${paths.length - 2}` : shown;
}

export function formatMs(v: unknown): string {
  if (typeof v !== "number" || !Number.isFinite(v)) return "—";
  return v < 1000 ? `${v} ms` : `${(v / 1000).toFixed(1)} s`;
}

export function lastMetrics(messages: readonly ChatMessage[]): Record<string, unknown> | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m && m.role === "assistant" && m.metrics) return m.metrics;
  }
  return undefined;
}

export function metricsRows(metrics: Record<string, unknown>): [string, string][] {
  const route = typeof metrics["route"] === "string" && metrics["route"] !== "" ? metrics["route"] : "—";
  const confidence =
    typeof metrics["route_confidence"] === "number"
      ? `${Math.round(metrics["route_confidence"] * 100)}%`
      : "—";
  return [
    ["Route", route + (metrics["route_fallback"] === true ? " (fallback)" : "")],
    ["Zel confidence", confidence],
    ["Router", formatMs(metrics["router_ms"])],
    ["First token", formatMs(metrics["ttft_ms"])],
    ["KOB tool", formatMs(metrics["kob_ms"])],
    ["Total", formatMs(metrics["total_ms"])],
  ];
}
