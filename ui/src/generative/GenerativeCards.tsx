// The cards the agent sends with a reply (charts, tables, key numbers), in the order they arrived.

import "./generative.css";

import type { ReactNode } from "react";
import type { UiItem } from "../transcript/transcript";
import { ChartCard } from "./ChartCard";
import { KeyNumbersCard } from "./KeyNumbersCard";
import { TableCard } from "./TableCard";
import { ConnectCard, connectCardProps } from "../kob/ConnectCard";

/** The noun of each component, as the texts name it. */
export const COMPONENT_NOUNS: Record<string, string> = {
  chart: "chart",
  table: "table",
  metrics: "key numbers",
  connect: "connection",
};

type CardRenderer = (props: Record<string, unknown>, backend: unknown) => ReactNode;

/** The drawn components; a component without an entry gets the "can't draw" note. */
export const CARD_RENDERERS: Record<string, CardRenderer> = {
  chart: (p) => <ChartCard p={p} />,
  table: (p) => <TableCard p={p} />,
  metrics: (p) => <KeyNumbersCard p={p} />,
  connect: (p) => {
    const card = connectCardProps(p);
    return card ? <ConnectCard p={card} /> : <p className="ui-note">Couldn't draw the connection: it names no app.</p>;
  },
};

function Card({ item, backend }: { item: UiItem; backend: unknown }) {
  const render = CARD_RENDERERS[item.component];
  const noun = COMPONENT_NOUNS[item.component] ?? item.component;
  if (!render) return <p className="ui-note">{`Larkspur can't draw a “${item.component}” yet.`}</p>;
  if (item.status === "drawing") {
    return (
      <div className="ui-card ui-drawing" aria-busy="true">
        {`Drawing the ${noun}…`}
      </div>
    );
  }
  if (item.status === "invalid" || Object.keys(item.props).length === 0) {
    return <p className="ui-note">{`Couldn't draw the ${noun}: ${item.reason}`}</p>;
  }
  return <>{render(item.props, backend)}</>;
}

export function GenerativeCards({ items, backend }: { items: readonly UiItem[]; backend?: unknown }) {
  if (items.length === 0) return null;
  return (
    <div className="ui-cards">
      {items.map((item) => (
        <Card key={item.uiId} item={item} backend={backend} />
      ))}
    </div>
  );
}
