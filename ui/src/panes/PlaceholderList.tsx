import "./panes.css";

// Rows that hold the place of a list still being read: each a tile and two bars of uneven widths, so
// the rows don't look like one repeated stamp.

export type PlaceholderKind = "app-grid" | "skill-list";

/** The widths of row i's two bars, in percent of the row. */
export function placeholderBarWidths(i: number): [number, number] {
  return [45 + ((17 * i) % 30), 60 + ((23 * i) % 30)];
}

export function PlaceholderList({ rows, kind }: { rows: number; kind: PlaceholderKind }) {
  return (
    <ul className={`${kind} skeleton`} aria-hidden="true">
      {Array.from({ length: rows }, (_, i) => {
        const [first, second] = placeholderBarWidths(i);
        return (
          <li key={i} className={kind === "app-grid" ? "app-card skeleton-row" : "skeleton-row"}>
            <span className="skeleton-tile" />
            <span className="skeleton-bars">
              <span className="skeleton-bar shimmer" style={{ width: `${first}%` }} />
              <span className="skeleton-bar shimmer" style={{ width: `${second}%` }} />
            </span>
          </li>
        );
      })}
    </ul>
  );
}
