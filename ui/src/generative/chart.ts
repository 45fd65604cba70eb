// The geometry of the generated charts: the value axis, bars, lines, areas and pie slices, as plain
// numbers and SVG path texts the views draw.

import { isObject, list, num, text } from "../json";

export const CHART_COLOURS = ["#6366f1", "#14b8a6", "#f59e0b", "#ec4899", "#0ea5e9", "#84cc16", "#a855f7", "#ef4444"] as const;

export const chartColour = (i: number): string => CHART_COLOURS[i % CHART_COLOURS.length] ?? CHART_COLOURS[0];

export interface Series {
  name: string;
  values: (number | null)[];
}

export interface ChartProps {
  kind: "bar" | "line" | "area" | "pie";
  title?: string;
  labels: string[];
  series: Series[];
  unit?: string;
  stacked: boolean;
}

/** The chart's properties as the Hub sent them; members of the wrong type count as absent. */
export function chartProps(p: Record<string, unknown>): ChartProps {
  const kind = text(p["kind"]);
  const labels = list(p["labels"]).map((l) => (typeof l === "string" ? l : typeof l === "number" ? String(l) : ""));
  const series = list(p["series"])
    .filter(isObject)
    .map((s) => ({ name: text(s["name"]) ?? "", values: list(s["values"]).map((v) => num(v) ?? null) }));
  const out: ChartProps = {
    kind: kind === "line" || kind === "area" || kind === "pie" ? kind : "bar",
    labels,
    series,
    stacked: p["stacked"] === true,
  };
  const title = text(p["title"]);
  if (title) out.title = title;
  const unit = text(p["unit"]);
  if (unit) out.unit = unit;
  return out;
}

const round12 = (v: number): number => Number(v.toPrecision(12));

/** The value axis's ticks: from 0 by a step of 1, 2, 2.5, 5 or 10 times a power of ten, up to the maximum or above. */
export function niceTicks(max: number): number[] {
  if (!(max > 0)) return [0, 1];
  const raw = max / 4;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => round12(s) >= round12(raw)) ?? 10 * power;
  const count = Math.ceil(round12(max / step)) + 1;
  return Array.from({ length: count }, (_, i) => round12(i * step));
}

// The plot area of the cartesian chart in its 640 × 260 view box.
export const PLOT = { left: 56, right: 628, top: 12, height: 212, tickX: 50, labelY: 242 } as const;

export interface Bar {
  series: number;
  label: number;
  x: number;
  y: number;
  width: number;
  height: number;
  value: number | null;
}

export interface Point {
  label: number;
  x: number;
  y: number;
  value: number;
}

export interface CartesianLayout {
  ticks: { value: number; y: number }[];
  band: number;
  centres: number[];
  /** The labels drawn under the plot, with their index. */
  shownLabels: { index: number; x: number; text: string }[];
  bars: Bar[];
  lines: { series: number; points: Point[]; area: string | null }[];
  zeroY: number;
}

const present = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

/** A label cut to 11 characters and "…" when it is longer than 12. */
export function shortLabel(label: string): string {
  const chars = [...label];
  return chars.length > 12 ? `${chars.slice(0, 11).join("")}…` : label;
}

export function cartesianLayout(p: ChartProps): CartesianLayout {
  const n = p.labels.length;
  const valueAt = (s: Series, i: number) => s.values[i] ?? null;
  let top = 0;
  if (p.kind === "bar" && p.stacked) {
    for (let i = 0; i < n; i++) {
      const sum = p.series.reduce((acc, s) => acc + Math.max(0, valueAt(s, i) ?? 0), 0);
      top = Math.max(top, sum);
    }
  } else {
    for (const s of p.series) for (let i = 0; i < n; i++) top = Math.max(top, valueAt(s, i) ?? 0);
  }
  const tickValues = niceTicks(top);
  const axisTop = tickValues[tickValues.length - 1] ?? 1;
  const y = (v: number) => PLOT.top + PLOT.height * (1 - v / axisTop);
  const band = n > 0 ? (PLOT.right - PLOT.left) / n : PLOT.right - PLOT.left;
  const centres = Array.from({ length: n }, (_, i) => PLOT.left + band * (i + 0.5));
  const every = Math.max(1, Math.ceil(n / 12));
  const shownLabels = p.labels
    .map((label, index) => ({ index, x: centres[index] ?? 0, text: shortLabel(label) }))
    .filter((l) => l.index % every === 0);

  const bars: Bar[] = [];
  const lines: CartesianLayout["lines"] = [];
  if (p.kind === "bar") {
    const k = p.stacked ? 1 : Math.max(1, p.series.length);
    const width = Math.max(2, (band * 0.75) / k);
    for (let i = 0; i < n; i++) {
      const c = centres[i] ?? 0;
      let stack = 0;
      p.series.forEach((s, si) => {
        const v = valueAt(s, i);
        if (!present(v)) return;
        const from = p.stacked ? stack : 0;
        const to = from + Math.max(0, v);
        const x = p.stacked ? c - width / 2 : c - (k * width) / 2 + si * width;
        bars.push({ series: si, label: i, x, y: y(to), width, height: y(from) - y(to), value: v });
        if (p.stacked) stack = to;
      });
    }
  } else {
    p.series.forEach((s, si) => {
      const points: Point[] = [];
      for (let i = 0; i < n; i++) {
        const v = valueAt(s, i);
        if (present(v)) points.push({ label: i, x: centres[i] ?? 0, y: y(v), value: v });
      }
      let area: string | null = null;
      const first = points[0];
      const last = points[points.length - 1];
      if (p.kind === "area" && first && last) {
        area = `M${points.map((pt) => `${pt.x} ${pt.y}`).join(" L")} L${last.x} ${y(0)} L${first.x} ${y(0)} Z`;
      }
      lines.push({ series: si, points, area });
    });
  }
  return {
    ticks: tickValues.map((value) => ({ value, y: y(value) })),
    band,
    centres,
    shownLabels,
    bars,
    lines,
    zeroY: y(0),
  };
}

export interface Slice {
  label: string;
  value: number;
  share: number;
  path: string;
}

const R = 90;
const at = (turn: number) => {
  const a = turn * 2 * Math.PI;
  return { x: R * Math.sin(a), y: -R * Math.cos(a) };
};
const fixed = (v: number) => Number(v.toFixed(4));

/** The slices of the first series, clockwise from 12 o'clock, radius 90 around the centre. */
export function pieSlices(p: ChartProps): Slice[] {
  const values = p.labels.map((_, i) => Math.max(0, p.series[0]?.values[i] ?? 0));
  const sum = values.reduce((a, b) => a + b, 0);
  const total = sum === 0 ? 1 : sum;
  let start = 0;
  return p.labels.map((label, i) => {
    const value = values[i] ?? 0;
    const share = value / total;
    let path: string;
    if (sum > 0 && value === sum) {
      path = `M0 0 L0 ${-R} A${R} ${R} 0 1 1 -0.01 ${-R} Z`;
    } else {
      const a = at(start);
      const b = at(start + share);
      path = `M0 0 L${fixed(a.x)} ${fixed(a.y)} A${R} ${R} 0 ${share > 0.5 ? 1 : 0} 1 ${fixed(b.x)} ${fixed(b.y)} Z`;
    }
    start += share;
    return { label, value, share, path };
  });
}
