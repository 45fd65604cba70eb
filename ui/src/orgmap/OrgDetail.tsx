// One automation's detail: the graph of what its latest run did, with the live step, and its latest runs.

import { useCallback, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../json";
import { LeaveWaits } from "../widgets/LeaveWaits";
import { useLive } from "../widgets/useLive";
import { detailOf, edgePath, graphOf, MAP_POLL_MS, relativeTime, timeOf, type AutomationDetail, type Box } from "./orgMap";
import { observeSize, usePoll } from "./usePoll";

export interface OrgDetailProps {
  bridge: { orgAutomation(uuid: string): Promise<unknown> };
  uuid: string;
  name: string;
  onBack: () => void;
  onAsk: (name: string) => void;
  /** Why "Ask Larkspur" is closed now, or null. */
  askWaits?: string | null;
  pollMs?: number;
}

const RUN_WORDS: Record<string, string> = { running: "Running", failed: "Failed" };

function GraphView({ detail }: { detail: AutomationDetail }) {
  const graph = useMemo(() => graphOf(detail), [detail]);
  const box = useRef<HTMLDivElement>(null);
  const [paths, setPaths] = useState<{ d: string; live: boolean }[]>([]);
  const liveKey = [...graph.live].join("|");
  const edgeKey = graph.edges.map((e) => `${e.from}>${e.to}`).join("|");

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const layout = () => {
      const origin = el.getBoundingClientRect();
      const boxes = new Map<string, Box>();
      for (const node of el.querySelectorAll<HTMLElement>("[data-node]")) {
        const r = node.getBoundingClientRect();
        boxes.set(node.dataset["node"] ?? "", { left: r.left - origin.left, right: r.right - origin.left, top: r.top - origin.top, bottom: r.bottom - origin.top });
      }
      const rect = (id: string) => boxes.get(id);
      const next: { d: string; live: boolean }[] = [];
      for (const e of graph.edges) {
        const a = rect(e.from);
        const b = rect(e.to);
        if (a && b) next.push({ d: edgePath(a, b), live: graph.live.has(e.from) && graph.live.has(e.to) });
      }
      setPaths(next);
    };
    layout();
    return observeSize(el, layout);
  }, [graph, liveKey, edgeKey]);

  if (graph.layers.length === 0) {
    return (
      <p className="muted">
        {detail.runs.length > 0 ? "Its runs left no events to draw: it shows its status and inputs only." : "It never ran: it shows its status and inputs only."}
      </p>
    );
  }
  return (
    <div className="org-graph" aria-label="What its latest run did" ref={box}>
      <svg className="org-graph-edges" aria-hidden="true">
        {paths.map((p, i) => (
          <path key={i} d={p.d} className={p.live ? "live" : undefined} />
        ))}
      </svg>
      {graph.layers.map((layer) => (
        <section key={layer.title} className="org-graph-col" aria-label={layer.title}>
          <h4>{layer.title}</h4>
          {layer.nodes.map((n) => {
            const live = graph.live.has(n.id);
            return (
              <div key={n.id} className={`org-node${live ? " live" : ""}`} data-node={n.id} aria-current={live ? "step" : undefined}>
                {n.label}
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

export function OrgDetail({ bridge, uuid, name, onBack, onAsk, askWaits = null, pollMs }: OrgDetailProps) {
  const waitsId = useId();
  const [detail, setDetail] = useState<AutomationDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const view = useLive();
  const load = useCallback(() => {
    bridge.orgAutomation(uuid).then(
      (answer) => {
        if (view.gone) return;
        setDetail(detailOf(answer));
        setError(null);
        setNow(Date.now());
      },
      (e) => {
        if (view.gone) return;
        setError(errorText(e));
        setNow(Date.now());
      },
    );
  }, [bridge, uuid, view]);
  usePoll(load, pollMs ?? MAP_POLL_MS);

  const title = detail?.name || name;
  return (
    <section className="org-detail" aria-label={`Automation ${title}`}>
      <div className="org-detail-head">
        <button type="button" className="link-button" onClick={onBack}>
          ← Map
        </button>
        <div className="org-detail-title">
          <strong>{title}</strong>
          {detail && <span className="muted">{` ${detail.status}${detail.live ? " · running now" : ""}`}</span>}
        </div>
        <button
          type="button"
          className="primary"
          disabled={askWaits !== null}
          aria-describedby={askWaits === null ? undefined : waitsId}
          onClick={() => onAsk(title)}
        >
          Ask Larkspur
        </button>
      </div>
      <LeaveWaits id={waitsId} reason={askWaits} />
      {error !== null && (
        <div className="banner error" role="alert">
          {error}
        </div>
      )}
      {detail === null && error === null && <p className="muted">Loading…</p>}
      {detail && (
        <>
          {detail.inputs.length > 0 && (
            <p className="org-detail-inputs">
              <span className="muted">Inputs</span>
              {detail.inputs.map((input, i) => (
                <code key={i}>{input}</code>
              ))}
            </p>
          )}
          <GraphView detail={detail} />
          <section className="org-detail-runs" aria-label="Latest runs">
            <h4>Latest runs</h4>
            {detail.runs.length === 0 ? (
              <p className="muted">None yet.</p>
            ) : (
              <ul>
                {detail.runs.map((r, i) => {
                  const started = timeOf(r.started_at);
                  return (
                    <li key={r.id || i} className={r.state}>
                      <span className={`org-dot ${r.state === "finished" ? "idle" : r.state}`} />
                      {RUN_WORDS[r.state] ?? "Finished"}
                      {started !== undefined && <span className="muted">{` started ${relativeTime(now, started)}`}</span>}
                      {r.error && (
                        <span className="org-run-error" title={r.error}>
                          {r.error}
                        </span>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          {detail.notes.length > 0 && (
            <p className="muted" role="status">
              {`Part of it is missing: ${detail.notes.join(" · ")}`}
            </p>
          )}
        </>
      )}
    </section>
  );
}
