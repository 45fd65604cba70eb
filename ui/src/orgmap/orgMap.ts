// The organisation map's model: the map and an automation's detail as the Hub reports them, the
// automations' states and lines, the latest runs, the detail's graph, and the geometry of the wires.

import { isObject, list, num, obj, text, type JsonObject } from "../json";

export const MAP_POLL_MS = 10000;
export const DETAIL_DELAY_MS = 650;
export const GROUP_SHOWN = 6;
export const LOG_SHOWN = 5;
export const MAX_DOTS = 240;
export const BACKGROUND_DOTS = 420;

export type AutomationState = "running" | "failed" | "idle";

export interface Run {
  state: string;
  started_at?: string;
  finished_at?: string;
}

export interface Automation {
  uuid: string;
  name: string;
  online: boolean;
  status: string;
  error?: string;
  run?: Run;
}

export interface OrgMapData {
  automations: Automation[];
  agents: { name: string; role: string }[];
  apps: { slug: string; name: string }[];
  tools: { handle: string; name: string }[];
  notes: string[];
  at: number | undefined;
}

const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");

function runOf(v: unknown): Run | undefined {
  if (!isObject(v)) return undefined;
  const run: Run = { state: text(v["state"]) ?? "" };
  const started = text(v["started_at"]);
  const finished = text(v["finished_at"]);
  if (started) run.started_at = started;
  if (finished) run.finished_at = finished;
  return run;
}

export function mapOf(answer: unknown): OrgMapData {
  const o = obj(answer);
  return {
    automations: list(o["automations"])
      .filter(isObject)
      .map((a) => {
        const out: Automation = { uuid: text(a["uuid"]) ?? "", name: text(a["name"]) ?? "", online: a["online"] === true, status: text(a["status"]) ?? "" };
        const error = text(a["error"]);
        if (error) out.error = error;
        const run = runOf(a["run"]);
        if (run) out.run = run;
        return out;
      }),
    agents: list(o["agents"])
      .filter(isObject)
      .map((a) => ({ name: text(a["name"]) ?? "", role: text(a["role"]) ?? "" })),
    apps: list(o["apps"])
      .filter(isObject)
      .map((a) => ({ slug: text(a["slug"]) ?? "", name: text(a["name"]) ?? "" })),
    tools: list(o["tools"])
      .filter(isObject)
      .map((t) => ({ handle: text(t["handle"]) ?? "", name: text(t["name"]) ?? "" })),
    notes: texts(o["notes"]),
    at: num(o["at"]),
  };
}

export function automationState(a: Automation): AutomationState {
  if (a.run?.state === "running") return "running";
  if (a.run?.state === "failed" || a.error) return "failed";
  return "idle";
}

/** Milliseconds since 1970 of a date-time text; undefined when it can't be read. */
export function timeOf(value: string | undefined): number | undefined {
  if (value === undefined || value === "") return undefined;
  const t = Date.parse(value);
  return Number.isNaN(t) ? undefined : t;
}

/** "just now", "{m} min ago", "{h} h ago" or "{d} d ago"; empty for an unreadable time. */
export function relativeTime(now: number, then: number | undefined): string {
  if (then === undefined || !Number.isFinite(then)) return "";
  const s = Math.max(0, Math.round((now - then) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

/** The line under an automation's name. */
export function automationLine(a: Automation, now: number): string {
  if (!a.online) return a.status || "Offline";
  const run = a.run;
  if (!run) return "Online, never ran";
  if (run.state === "running") {
    const started = timeOf(run.started_at);
    return started === undefined ? "Running" : `Running, started ${relativeTime(now, started)}`;
  }
  const when = timeOf(run.finished_at) ?? timeOf(run.started_at);
  const word = run.state === "failed" ? "Failed" : "Finished";
  return when === undefined ? word : `${word} ${relativeTime(now, when)}`;
}

export interface LogEntry {
  name: string;
  time: number;
  word: "started" | "failed" | "finished";
}

/** The latest runs of all automations, newest first. */
export function latestRuns(automations: readonly Automation[]): LogEntry[] {
  const entries: LogEntry[] = [];
  for (const a of automations) {
    if (!a.run) continue;
    const time = timeOf(a.run.finished_at) ?? timeOf(a.run.started_at);
    if (time === undefined) continue;
    const word = a.run.state === "running" ? "started" : a.run.state === "failed" ? "failed" : "finished";
    entries.push({ name: a.name, time, word });
  }
  return entries.sort((x, y) => y.time - x.time).slice(0, LOG_SHOWN);
}

/** The sphere's label: how many automations, running and failed. */
export function sphereLabel(states: readonly AutomationState[]): string {
  const running = states.filter((s) => s === "running").length;
  const failed = states.filter((s) => s === "failed").length;
  return `${states.length} automations: ${running} running, ${failed} failed`;
}

// The detail of one automation.

export interface AutomationDetail {
  name: string;
  status: string;
  live: { agent?: string; task?: string; tool?: string } | null;
  graph: { role: string; tasks: { name: string; tools: { name: string; app?: string }[] }[] }[];
  inputs: string[];
  runs: { id: string; state: string; started_at?: string; error?: string }[];
  notes: string[];
}

export function detailOf(answer: unknown): AutomationDetail {
  const o = obj(answer);
  const live = isObject(o["live"]) ? o["live"] : null;
  const opt = (v: unknown) => text(v) || undefined;
  return {
    name: text(o["name"]) ?? "",
    status: text(o["status"]) ?? "",
    live: live ? pruned({ agent: opt(live["agent"]), task: opt(live["task"]), tool: opt(live["tool"]) }) : null,
    graph: list(o["graph"])
      .filter(isObject)
      .map((g) => ({
        role: text(g["role"]) ?? "",
        tasks: list(g["tasks"])
          .filter(isObject)
          .map((t) => ({
            name: text(t["name"]) ?? "",
            tools: list(t["tools"])
              .filter(isObject)
              .map((tool) => pruned({ name: text(tool["name"]) ?? "", app: opt(tool["app"]) })),
          })),
      })),
    inputs: texts(o["inputs"]),
    runs: list(o["runs"])
      .filter(isObject)
      .map((r) => pruned({ id: text(r["id"]) ?? "", state: text(r["state"]) ?? "", started_at: opt(r["started_at"]), error: opt(r["error"]) })),
    notes: texts(o["notes"]),
  };
}

function pruned<T extends JsonObject>(o: T): { [K in keyof T]: Exclude<T[K], undefined> } {
  for (const k of Object.keys(o)) if (o[k] === undefined) delete o[k];
  return o as { [K in keyof T]: Exclude<T[K], undefined> };
}

export interface GraphLayer {
  title: string;
  nodes: { id: string; label: string }[];
}

export interface Graph {
  layers: GraphLayer[];
  edges: { from: string; to: string }[];
  live: Set<string>;
}

/** The layers (agents, tasks, tools, apps), each node once in first-seen order, and their edges. */
export function graphOf(d: AutomationDetail): Graph {
  const layers: GraphLayer[] = [
    { title: "Agents", nodes: [] },
    { title: "Tasks", nodes: [] },
    { title: "Tools", nodes: [] },
    { title: "Apps", nodes: [] },
  ];
  const seen = new Set<string>();
  const edgeSeen = new Set<string>();
  const edges: Graph["edges"] = [];
  const node = (layer: number, id: string, label: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    layers[layer]?.nodes.push({ id, label });
  };
  const edge = (from: string, to: string) => {
    const key = `${from}\n${to}`;
    if (edgeSeen.has(key)) return;
    edgeSeen.add(key);
    edges.push({ from, to });
  };
  for (const g of d.graph) {
    const agent = `agent:${g.role}`;
    node(0, agent, g.role);
    for (const t of g.tasks) {
      const task = `task:${g.role}/${t.name}`;
      node(1, task, t.name);
      edge(agent, task);
      for (const tool of t.tools) {
        const toolId = `tool:${tool.name}`;
        node(2, toolId, tool.name);
        edge(task, toolId);
        if (tool.app) {
          const app = `app:${tool.app}`;
          node(3, app, tool.app);
          edge(toolId, app);
        }
      }
    }
  }
  const live = new Set<string>();
  if (d.live?.agent) live.add(`agent:${d.live.agent}`);
  if (d.live?.agent && d.live.task) live.add(`task:${d.live.agent}/${d.live.task}`);
  if (d.live?.tool) live.add(`tool:${d.live.tool}`);
  return { layers: layers.filter((l) => l.nodes.length > 0), edges, live };
}

// Geometry of the curves.

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** The wire from a running automation's card to the rim of the circle around the core. */
export function wirePath(card: Box, core: Box): string {
  const cx = (core.left + core.right) / 2;
  const cy = (core.top + core.bottom) / 2;
  const radius = 0.36 * Math.min(core.right - core.left, core.bottom - core.top);
  const sx = card.right < cx ? card.right : card.left;
  const sy = (card.top + card.bottom) / 2;
  const len = Math.hypot(sx - cx, sy - cy) || 1;
  const ex = cx + (radius * (sx - cx)) / len;
  const ey = cy + (radius * (sy - cy)) / len;
  const dx = 0.55 * (ex - sx);
  return `M${r2(sx)} ${r2(sy)} C${r2(sx + dx)} ${r2(sy)} ${r2(ex - 0.4 * dx)} ${r2(ey)} ${r2(ex)} ${r2(ey)}`;
}

/** An edge of the detail's graph: from the source's right middle to the target's left middle. */
export function edgePath(from: Box, to: Box): string {
  const sx = from.right;
  const sy = (from.top + from.bottom) / 2;
  const ex = to.left;
  const ey = (to.top + to.bottom) / 2;
  const mx = (sx + ex) / 2;
  return `M${r2(sx)} ${r2(sy)} C${r2(mx)} ${r2(sy)} ${r2(mx)} ${r2(ey)} ${r2(ex)} ${r2(ey)}`;
}

const r2 = (v: number) => Math.round(v * 100) / 100;

/** Point i of n spread evenly over the unit sphere (a golden-angle spiral). */
export function spherePoint(i: number, n: number): [number, number, number] {
  const y = n < 2 ? 0 : 1 - (2 * i) / (n - 1);
  const ring = Math.sqrt(Math.max(0, 1 - y * y));
  const angle = i * Math.PI * (3 - Math.sqrt(5));
  return [Math.cos(angle) * ring, y, Math.sin(angle) * ring];
}
