import type { UiItem } from "../chat/transcript";
import { ConnectCard, connectCardProps } from "./ConnectCard";

/** The "connect" items of a reply, in the order they came. */
export function ConnectCards({ items }: { items: readonly UiItem[] }) {
  const connects = items.filter((i) => i.component === "connect");
  if (connects.length === 0) return null;
  return (
    <>
      {connects.map((item) => {
        if (item.status === "drawing")
          return (
            <div key={item.uiId} className="ui-card ui-drawing" aria-busy="true">
              Drawing the connection…
            </div>
          );
        const p = item.status === "invalid" ? null : connectCardProps(item.props);
        if (!p)
          return (
            <div key={item.uiId} className="ui-note">
              Couldn't draw the connection: {item.reason}
            </div>
          );
        return <ConnectCard key={item.uiId} p={p} />;
      })}
    </>
  );
}
