import { list, text } from "../json";
import { formatNumber } from "./numbers";

type Cell = number | string | null;

function cellOf(v: unknown): Cell {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string") return v;
  return null;
}

/** A column is numeric when there is a row and every row's cell in it is empty or a number. */
export function numericColumns(columns: number, rows: Cell[][]): boolean[] {
  return Array.from(
    { length: columns },
    (_, c) => rows.length > 0 && rows.every((r) => r[c] === null || r[c] === undefined || typeof r[c] === "number"),
  );
}

export function TableCard({ p }: { p: Record<string, unknown> }) {
  const title = text(p["title"]);
  const columns = list(p["columns"]).map((c) => text(c) ?? String(c ?? ""));
  const rows = list(p["rows"]).map((r) => list(r).map(cellOf));
  const numeric = numericColumns(columns.length, rows);
  const cls = (c: number) => (numeric[c] ? "num" : undefined);
  return (
    <figure className="ui-card ui-table">
      {title && <figcaption>{title}</figcaption>}
      <div className="ui-table-scroll">
        <table>
          <thead>
            <tr>
              {columns.map((c, i) => (
                <th key={i} className={cls(i)}>
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, ri) => (
              <tr key={ri}>
                {columns.map((_, ci) => {
                  const v = r[ci] ?? null;
                  return (
                    <td key={ci} className={cls(ci)}>
                      {v === null ? "–" : typeof v === "number" ? formatNumber(v) : v}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {rows.length > 10 && <div className="ui-foot">{`${rows.length} rows`}</div>}
    </figure>
  );
}
