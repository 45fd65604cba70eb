// What the Hub remembers about the user, with a way to forget each item.

import { useEffect, useState } from "react";
import { errorText, isObject, list, text } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import type { MemoryBridge } from "./bridge";
import { localDate } from "./texts";
import { FormError } from "../widgets/FormError";

export function MemoryPane({ bridge }: { bridge: MemoryBridge }) {
  const [items, setItems] = useState<Record<string, unknown>[] | null>(null);
  const [off, setOff] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  useEffect(() => {
    bridge.memoryList().then(
      (a) => !view.gone && setItems(list(a).filter(isObject)),
      (e) => {
        if (view.gone) return;
        const t = errorText(e);
        if (t.includes("memory_off")) setOff(true);
        else setError(t);
      },
    );
  }, [bridge, view]);

  const forget = (item: Record<string, unknown>) => single(() => forgetOnce(item));
  async function forgetOnce(item: Record<string, unknown>) {
    try {
      await bridge.memoryForget(text(item["id"]) ?? "");
      if (!view.gone) setItems((all) => all && all.filter((x) => x !== item));
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
  }

  return (
    <section className="settings-pane" aria-labelledby="memory-title">
      <h2 id="memory-title">Memory</h2>
      <p className="muted">
        What Larkspur learned about you in your conversations (your work, clients, preferences). It uses this in its answers; forget anything
        that's wrong or you'd rather it didn't keep.
      </p>
      {off && <div className="pane-card">This Hub doesn't keep a memory.</div>}
      {!off && items === null && error === null && <p className="muted">Loading…</p>}
      {items !== null && items.length === 0 && <div className="pane-card">Nothing yet: Larkspur learns as you talk to it.</div>}
      {items !== null && items.length > 0 && (
        <ul className="pane-card pane-list" aria-label="What Larkspur knows about you">
          {items.map((m, i) => {
            const content = text(m["content"]) ?? "";
            return (
              <li key={text(m["id"]) ?? i} className="pane-row">
                <div className="pane-row-text">
                  <span>{content}</span>
                  <span className="muted">{localDate(m["created_at"]) ?? ""}</span>
                </div>
                <button type="button" className="icon-button" aria-label={`Forget: ${content}`} title="Forget" onClick={() => void forget(m)}>
                  <Icon name="trash" size={14} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <FormError text={error} />
    </section>
  );
}
