import { isObject, list, text } from "../json";

const ARROWS: Record<string, string> = { up: "↑", down: "↓", flat: "→" };

export function KeyNumbersCard({ p }: { p: Record<string, unknown> }) {
  const title = text(p["title"]);
  const items = list(p["items"]).filter(isObject);
  return (
    <figure className="ui-card ui-metrics">
      {title && <figcaption>{title}</figcaption>}
      <div className="ui-tiles">
        {items.map((item, i) => {
          const delta = text(item["delta"]) ?? "";
          const arrow = ARROWS[text(item["trend"]) ?? ""] ?? "";
          const good = item["good"];
          const tone = good === true ? " good" : good === false ? " bad" : "";
          return (
            <div key={i} className="ui-tile">
              <div className="ui-tile-label">{text(item["label"]) ?? ""}</div>
              <div className="ui-tile-value">{text(item["value"]) ?? ""}</div>
              {(delta !== "" || arrow !== "") && (
                <div className={`ui-tile-delta${tone}`}>{[arrow, delta].filter((x) => x !== "").join(" ")}</div>
              )}
            </div>
          );
        })}
      </div>
    </figure>
  );
}
