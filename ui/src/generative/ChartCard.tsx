import { cartesianLayout, chartColour, chartProps, pieSlices, PLOT, type ChartProps } from "./chart";
import { formatNumber, formatValue } from "./numbers";

export function ChartLegend({ names }: { names: string[] }) {
  return (
    <div className="ui-legend">
      {names.map((name, i) => (
        <span key={i} className="ui-legend-item">
          <span className="ui-swatch" style={{ background: chartColour(i) }} />
          {name}
        </span>
      ))}
    </div>
  );
}

export function CartesianChart({ p }: { p: ChartProps }) {
  const g = cartesianLayout(p);
  const tip = (label: number, series: number, value: number | null) =>
    `${p.labels[label] ?? ""} · ${p.series[series]?.name ?? ""}: ${formatValue(value, p.unit)}`;
  return (
    <>
      <svg className="ui-svg" viewBox="0 0 640 260" role="img" aria-label={p.title ?? "Chart"}>
        {g.ticks.map((t, i) => (
          <g key={i}>
            <line className="ui-grid" x1={PLOT.left} x2={PLOT.right} y1={t.y} y2={t.y} />
            <text className="ui-tick" x={PLOT.tickX} y={t.y + 4} textAnchor="end">
              {formatValue(t.value, p.unit)}
            </text>
          </g>
        ))}
        {g.bars.map((b, i) => (
          <rect
            key={`b${i}`}
            className="ui-bar"
            x={b.x}
            y={b.y}
            width={Math.max(0, b.width - 1)}
            height={b.height}
            rx={2}
            fill={chartColour(b.series)}
          >
            <title>{tip(b.label, b.series, b.value)}</title>
          </rect>
        ))}
        {g.lines.map((l) => (
          <g key={`l${l.series}`}>
            {l.area !== null && <path className="ui-area" d={l.area} fill={chartColour(l.series)} fillOpacity={0.18} />}
            <polyline
              className="ui-line"
              points={l.points.map((pt) => `${pt.x},${pt.y}`).join(" ")}
              fill="none"
              stroke={chartColour(l.series)}
              strokeWidth={2}
            />
            {l.points.map((pt) => (
              <circle key={pt.label} className="ui-dot" cx={pt.x} cy={pt.y} r={3} fill={chartColour(l.series)}>
                <title>{tip(pt.label, l.series, pt.value)}</title>
              </circle>
            ))}
          </g>
        ))}
        {g.shownLabels.map((l) => (
          <text key={l.index} className="ui-tick ui-label" x={l.x} y={PLOT.labelY} textAnchor="middle">
            {l.text}
          </text>
        ))}
      </svg>
      {p.series.length > 1 && <ChartLegend names={p.series.map((s) => s.name)} />}
    </>
  );
}

export function PieChart({ p }: { p: ChartProps }) {
  const slices = pieSlices(p);
  return (
    <>
      <svg className="ui-svg ui-pie" viewBox="-100 -100 200 200" role="img" aria-label={p.title ?? "Pie chart"}>
        {slices.map((s, i) => (
          <path key={i} className="ui-slice" d={s.path} fill={chartColour(i)}>
            <title>{`${s.label}: ${formatValue(s.value, p.unit)} (${formatNumber(s.share * 100)}%)`}</title>
          </path>
        ))}
      </svg>
      <ChartLegend names={p.labels} />
    </>
  );
}

/** A chart the agent sent: its caption, then the pie or the bar, line or area chart. */
export function ChartCard({ p: raw }: { p: Record<string, unknown> }) {
  const p = chartProps(raw);
  return (
    <figure className="ui-card ui-chart">
      {p.title && <figcaption>{p.title}</figcaption>}
      {p.kind === "pie" ? <PieChart p={p} /> : <CartesianChart p={p} />}
    </figure>
  );
}
