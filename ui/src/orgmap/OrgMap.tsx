// The organisation map: the automations with their state, the organisation's agents, connected apps and
// tools, and the latest runs, around a turning sphere of the automations. Picking one opens its detail.

import "./orgmap.css";

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, obj } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";
import { OrgDetail } from "./OrgDetail";
import {
  automationLine,
  automationState,
  DETAIL_DELAY_MS,
  GROUP_SHOWN,
  latestRuns,
  mapOf,
  MAP_POLL_MS,
  relativeTime,
  wirePath,
  type Box,
  type OrgMapData,
} from "./orgMap";
import { Sphere } from "./Sphere";
import { observeSize, usePoll } from "./usePoll";

export interface OrgMapBridge {
  orgMap(): Promise<unknown>;
  orgAutomation?: ((uuid: string) => Promise<unknown>) | undefined;
}

export interface OrgMapProps {
  bridge: OrgMapBridge;
  onClose: () => void;
  onSettings: () => void;
  onAsk: (name: string) => void;
  /** Why "Ask Larkspur" is closed now (a reply runs in the open chat), or null. */
  askWaits?: string | null;
  pollMs?: number;
}

const LINK_TEXT = "Link your Velmor account to see your organization.";

function Group(props: { title: string; count: number; more?: ReactNode; children: ReactNode }) {
  return (
    <section className="org-group" aria-label={props.title}>
      <h3>
        {props.title} <span className="muted">{props.count}</span>
      </h3>
      {props.count === 0 && <p className="muted">None yet.</p>}
      {props.children}
      {props.more ?? (props.count > GROUP_SHOWN && <p className="muted">{`and ${props.count - GROUP_SHOWN} more`}</p>)}
    </section>
  );
}

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

const relative = (box: DOMRect, origin: DOMRect): Box => ({
  left: box.left - origin.left,
  right: box.right - origin.left,
  top: box.top - origin.top,
  bottom: box.bottom - origin.top,
});

export function OrgMap({ bridge, onClose, onSettings, onAsk, askWaits = null, pollMs }: OrgMapProps) {
  const [map, setMap] = useState<OrgMapData | null>(null);
  const [error, setError] = useState<{ text: string; link: boolean } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [expanded, setExpanded] = useState(false);
  const [picked, setPicked] = useState<{ uuid: string; name: string } | null>(null);
  const [detailShown, setDetailShown] = useState(false);
  const view = useLive();

  const load = useCallback(() => {
    bridge.orgMap().then(
      (answer) => {
        if (view.gone) return;
        setMap(mapOf(answer));
        setError(null);
        setNow(Date.now());
      },
      (e) => {
        if (view.gone) return;
        const link = obj(e)["status"] === 409;
        setError({ text: link ? LINK_TEXT : errorText(e), link });
        setNow(Date.now());
      },
    );
  }, [bridge, view]);
  usePoll(load, pollMs ?? MAP_POLL_MS);

  // The detail shows a moment after the pick, so the sphere can turn to the dot first.
  useEffect(() => {
    if (picked === null) {
      setDetailShown(false);
      return;
    }
    const delay = reducedMotion() ? 0 : DETAIL_DELAY_MS;
    if (delay === 0) {
      setDetailShown(true);
      return;
    }
    const timer = setTimeout(() => setDetailShown(true), delay);
    return () => clearTimeout(timer);
  }, [picked]);

  const automations = map?.automations ?? [];
  const canPick = bridge.orgAutomation !== undefined;
  const pick = useCallback(
    (uuid: string) => {
      const a = automations.find((x) => x.uuid === uuid);
      if (a) setPicked({ uuid, name: a.name });
    },
    [automations],
  );
  const dots = useMemo(() => automations.map((a) => ({ uuid: a.uuid, name: a.name, state: automationState(a) })), [automations]);
  const shownAutomations = expanded ? automations : automations.slice(0, GROUP_SHOWN);
  const running = shownAutomations.filter((a) => automationState(a) === "running").map((a) => a.uuid);
  const runningKey = running.join("|");

  const stage = useRef<HTMLDivElement>(null);
  const core = useRef<HTMLDivElement>(null);
  const [wires, setWires] = useState<string[]>([]);
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const layout = () => {
      const origin = el.getBoundingClientRect();
      const coreBox = core.current?.getBoundingClientRect();
      if (!coreBox) return setWires([]);
      const next: string[] = [];
      for (const uuid of runningKey === "" ? [] : runningKey.split("|")) {
        const card = el.querySelector(`[data-uuid="${uuid.replace(/["\\]/g, "\\$&")}"]`);
        if (card) next.push(wirePath(relative(card.getBoundingClientRect(), origin), relative(coreBox, origin)));
      }
      setWires(next);
    };
    layout();
    return observeSize(el, layout);
  }, [runningKey, expanded, map]);

  const log = latestRuns(automations);
  const moreAutomations =
    automations.length > GROUP_SHOWN ? (
      <button type="button" className="link-button" onClick={() => setExpanded(!expanded)}>
        {expanded ? "Show fewer" : `See all ${automations.length}`}
      </button>
    ) : undefined;

  return (
    <section className="org-map" aria-label="Map">
      <div className="org-map-head">
        <div>
          <h2>Your organization</h2>
          <p className="muted">
            {map ? `${automations.length} automations · updated ${relativeTime(now, map.at === undefined ? undefined : map.at * 1000)}` : error ? "" : "Loading…"}
          </p>
        </div>
        <button type="button" className="icon-button" aria-label="Close the map" title="Back to the chat" onClick={onClose}>
          <Icon name="cross" size={15} />
        </button>
      </div>
      {error && (
        <div className="banner error" role="alert">
          <span>{error.text}</span>
          {error.link && (
            <button type="button" onClick={onSettings}>
              Settings
            </button>
          )}
        </div>
      )}
      {map && map.notes.length > 0 && (
        <p className="org-map-notes muted" role="status">
          {`Part of the map is missing: ${map.notes.join(" · ")}`}
        </p>
      )}
      <div className={`org-map-stage${picked ? " zoomed" : ""}`} ref={stage}>
        <svg className="org-map-wires" aria-hidden="true">
          {wires.map((d, i) => (
            <path key={i} d={d} />
          ))}
        </svg>
        <div className="org-map-side">
          <Group title="Automations" count={automations.length} more={moreAutomations}>
            {shownAutomations.map((a) => {
              const state = automationState(a);
              const inner = (
                <>
                  <span className={`org-dot ${state}`} />
                  <span className="org-card-text">
                    <strong>{a.name}</strong>
                    <small>{automationLine(a, now)}</small>
                  </span>
                </>
              );
              return canPick ? (
                <button key={a.uuid} type="button" className={`org-card ${state}`} data-uuid={a.uuid} onClick={() => pick(a.uuid)}>
                  {inner}
                </button>
              ) : (
                <div key={a.uuid} className={`org-card ${state}`} data-uuid={a.uuid}>
                  {inner}
                </div>
              );
            })}
          </Group>
          <Group title="Agents" count={map?.agents.length ?? 0}>
            {(map?.agents ?? []).slice(0, GROUP_SHOWN).map((a, i) => (
              <div key={i} className="org-item">
                {a.name}
                {a.role && a.role !== a.name && <small>{a.role}</small>}
              </div>
            ))}
          </Group>
        </div>
        <div className="org-map-core" ref={core}>
          {map && <Sphere dots={dots} focused={picked?.uuid ?? null} onPick={canPick ? pick : undefined} />}
        </div>
        {picked && detailShown && bridge.orgAutomation && (
          <OrgDetail
            bridge={{ orgAutomation: bridge.orgAutomation }}
            uuid={picked.uuid}
            name={picked.name}
            onBack={() => setPicked(null)}
            onAsk={onAsk}
            askWaits={askWaits}
            {...(pollMs !== undefined ? { pollMs } : {})}
          />
        )}
        <div className="org-map-side">
          <Group title="Connected apps" count={map?.apps.length ?? 0}>
            {(map?.apps ?? []).slice(0, GROUP_SHOWN).map((a, i) => (
              <div key={i} className="org-item">
                {a.name}
              </div>
            ))}
          </Group>
          <Group title="Tools" count={map?.tools.length ?? 0}>
            {(map?.tools ?? []).slice(0, GROUP_SHOWN).map((t, i) => (
              <div key={i} className="org-item">
                {t.name}
                {t.handle && t.handle !== t.name && <small>{t.handle}</small>}
              </div>
            ))}
          </Group>
        </div>
      </div>
      <footer className="org-map-log" aria-label="Latest runs">
        {log.length === 0 ? (
          <span className="muted">No runs yet.</span>
        ) : (
          log.map((e, i) => (
            <span key={i} className={`org-log ${e.word}`}>
              <span className={`org-dot ${e.word === "started" ? "running" : e.word === "failed" ? "failed" : "idle"}`} />
              {`${e.name} ${e.word} ${relativeTime(now, e.time)}`}
            </span>
          ))
        )}
      </footer>
    </section>
  );
}
