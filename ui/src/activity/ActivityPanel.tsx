// The Activity panel beside the chat: what the Hub did on the user's behalf, the schedules, and the
// Stop all switch for the user and, for an admin, the organisation.

import "./activity.css";

import { useCallback, useEffect, useRef, useState } from "react";
import { ACTIVITY_CATEGORIES } from "../ipc/hub";
import { errorText, isObject, list, obj, text, type JsonObject } from "../json";
import { Icon } from "../icons/Icon";
import type { Backend } from "../ipc/backend";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import { activityDate, CATEGORY_LABELS, stopStateText, userStopResumable } from "./activity";

export type ActivityBridge = Pick<Backend, "confirm"> &
  Partial<Pick<Backend, "activity" | "schedules" | "stopState" | "stopAll" | "resumeAll" | "resumeSchedule">>;

export interface ActivityPanelProps {
  bridge: ActivityBridge;
  /** Raised by the shell when something new happened. */
  version: number;
  onClose: () => void;
  onStopChanged: (state: JsonObject) => void;
  onOpenChat: (chatId: string) => void;
  /** Why an item's chat can't be opened now (a reply runs in the open chat), or null. */
  openWaits?: string | null;
}

const STOP_QUESTIONS = {
  org: "Stop Larkspur for your whole organization? Everyone's schedules there pause, running replies stop, and no write runs until an admin resumes it.",
  user: "Stop everything? Your schedules pause, your running replies stop, and no write runs until you resume.",
};

function StopSection(props: { stop: JsonObject | null; busy: boolean; act: (on: boolean, org: boolean) => void }) {
  const s = props.stop ?? {};
  const stopped = s["stopped"] === true;
  const userSet = s["user"] !== null && s["user"] !== undefined;
  const orgSet = s["org"] !== null && s["org"] !== undefined;
  return (
    <section className={`activity-stop${stopped ? " on" : ""}`} aria-label="Stop all">
      <p className="muted">
        {stopped
          ? stopStateText(s)
          : "Stop all pauses your schedules, stops your running replies and refuses every write until you resume. Reads and the chat go on."}
      </p>
      <div className="workspace-actions">
        {userSet ? (
          <button type="button" disabled={props.busy || !userStopResumable(s)} onClick={() => props.act(false, false)}>
            Resume
          </button>
        ) : (
          <button type="button" className="danger" disabled={props.busy} onClick={() => props.act(true, false)}>
            Stop everything
          </button>
        )}
        {s["org_admin"] === true &&
          (orgSet ? (
            <button type="button" disabled={props.busy} onClick={() => props.act(false, true)}>
              Resume organization
            </button>
          ) : (
            <button type="button" className="danger" disabled={props.busy} onClick={() => props.act(true, true)}>
              Stop organization
            </button>
          ))}
      </div>
    </section>
  );
}

function ScheduleRow({ s, onResume }: { s: JsonObject; onResume: (() => void) | undefined }) {
  const paused = isObject(s["paused"]) ? s["paused"] : null;
  const last = isObject(s["last_run"]) ? s["last_run"] : null;
  const status = text(last?.["status"]);
  const line =
    (paused ? `Paused: ${text(paused["said"]) ?? ""}` : `Next: ${activityDate(text(s["next_run_at"]) ?? "")}`) +
    (status ? ` · last run ${status}` : "");
  const reason = text(paused?.["reason"]);
  const resumable = paused !== null && reason !== "stopped" && reason !== "org_stopped";
  const error = paused ? text(last?.["error"]) : undefined;
  return (
    <li className={`activity-row${paused ? " paused" : ""}`}>
      <span className="activity-title">{`${text(s["automation"]) ?? ""} · ${text(s["when"]) ?? ""}`}</span>
      <span className="muted">{line}</span>
      {error && <span className="activity-error">{error}</span>}
      {resumable && onResume && (
        <button type="button" className="link-button" onClick={onResume}>
          Resume
        </button>
      )}
    </li>
  );
}

export function ActivityPanel({ bridge, version, onClose, onStopChanged, onOpenChat, openWaits = null }: ActivityPanelProps) {
  const [chosen, setChosen] = useState<string[]>([]);
  const [items, setItems] = useState<JsonObject[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [schedules, setSchedules] = useState<JsonObject[]>([]);
  const [stop, setStop] = useState<JsonObject | null>(null);
  const [busy, setBusy] = useState(false);
  const view = useLive();
  const single = useSingleFlight();
  const asked = useRef(0);

  const load = useCallback(
    async (categories: readonly string[], before?: string) => {
      if (!bridge.activity) return;
      const ask = ++asked.current;
      try {
        const answer = obj(await bridge.activity(categories, before ?? null));
        if (view.gone || ask !== asked.current) return;
        const page = list(answer["items"]).filter(isObject);
        setItems((shown) => (before ? [...(shown ?? []), ...page] : page));
        setCursor(text(answer["next"]) ?? null);
        setError(null);
      } catch (e) {
        if (!view.gone && ask === asked.current) setError(`Couldn't read the Activity: ${errorText(e)}`);
      }
    },
    [bridge, view],
  );

  const readSchedules = useCallback(async () => {
    if (!bridge.schedules) {
      setSchedules([]);
      return;
    }
    try {
      const answer = await bridge.schedules();
      if (!view.gone) setSchedules(list(answer).filter(isObject));
    } catch {
      // the section stays as it was
    }
  }, [bridge, view]);

  useEffect(() => {
    void load(chosen);
  }, [load, chosen, version]);

  useEffect(() => {
    void readSchedules();
    if (bridge.stopState) {
      bridge.stopState().then(
        (s) => !view.gone && isObject(s) && setStop(s),
        () => undefined,
      );
    }
  }, [bridge, view, readSchedules, version]);

  const act = (on: boolean, org: boolean) => single(() => actOnce(on, org));
  async function actOnce(on: boolean, org: boolean) {
    if (on && !(await bridge.confirm(org ? STOP_QUESTIONS.org : STOP_QUESTIONS.user))) return;
    setBusy(true);
    try {
      const answer = obj(on ? await bridge.stopAll?.(org, "") : await bridge.resumeAll?.(org));
      if (view.gone) return;
      const state = obj(answer["state"]);
      setStop(state);
      onStopChanged(state);
      await readSchedules();
      await load(chosen);
    } catch (e) {
      if (!view.gone) setError(`Couldn't ${on ? "stop" : "resume"}: ${errorText(e)}`);
    } finally {
      if (!view.gone) setBusy(false);
    }
  }

  const resumeSchedule = (id: string) => single(() => resumeScheduleOnce(id));
  async function resumeScheduleOnce(id: string) {
    try {
      const answer = await bridge.resumeSchedule?.(id);
      if (view.gone) return;
      if (isObject(answer)) setSchedules((all) => all.map((s) => (s["id"] === id ? answer : s)));
      await load(chosen);
    } catch (e) {
      if (!view.gone) setError(`Couldn't resume the schedule: ${errorText(e)}`);
    }
  }

  return (
    <aside className="files-panel activity-panel" aria-label="Activity">
      <header className="panel-head">
        <strong>Activity</strong>
        <button type="button" className="icon-button" aria-label="Close activity" onClick={onClose}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      <div className="panel-body">
        {bridge.stopAll && <StopSection stop={stop} busy={busy} act={(on, org) => void act(on, org)} />}
        {error !== null && (
          <p className="file-error" role="alert">
            {error}
          </p>
        )}
        {schedules.length > 0 && (
          <section aria-labelledby="activity-schedules">
            <h3 id="activity-schedules" className="panel-section">
              Schedules
            </h3>
            <ul className="activity-list">
              {schedules.map((s, i) => {
                const id = text(s["id"]) ?? "";
                return <ScheduleRow key={id || i} s={s} onResume={bridge.resumeSchedule ? () => void resumeSchedule(id) : undefined} />;
              })}
            </ul>
          </section>
        )}
        <section aria-label="What Larkspur did">
          <h3 className="panel-section">What Larkspur did for you</h3>
          <div className="activity-chips" role="group" aria-label="Filter">
            {ACTIVITY_CATEGORIES.map((c) => (
              <button
                key={c}
                type="button"
                className="chip"
                aria-pressed={chosen.includes(c)}
                onClick={() => setChosen((all) => (all.includes(c) ? all.filter((x) => x !== c) : [...all, c]))}
              >
                {CATEGORY_LABELS[c]}
              </button>
            ))}
          </div>
          {items !== null && items.length === 0 && (
            <p className="muted">Nothing yet: what Larkspur does on your behalf (writes, sends, runs, deploys, schedules) shows here.</p>
          )}
          <ul className="activity-list">
            {(items ?? []).map((item, i) => {
              const category = text(item["category"]) ?? "";
              const failed = item["ok"] !== true;
              const detailError = text(obj(item["detail"])["error"]);
              const chat = text(item["session_id"]);
              const chatTitle = text(item["session_title"]);
              return (
                <li key={`${text(item["id"]) ?? ""}-${i}`} className={`activity-row${failed ? " failed" : ""}`} data-testid="activity-item">
                  <span className="activity-title">{text(item["title"]) ?? ""}</span>
                  <span className="muted">
                    {`${activityDate(text(item["at"]) ?? "")} · ${CATEGORY_LABELS[category] ?? category}` + (failed && detailError ? ` · ${detailError}` : "")}
                  </span>
                  {chat && (
                    <button
                      type="button"
                      className="link-button"
                      disabled={openWaits !== null}
                      title={openWaits ?? undefined}
                      onClick={() => onOpenChat(chat)}
                    >
                      {chatTitle ? `Open chat: ${chatTitle}` : "Open chat"}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
          {cursor !== null && (
            <button type="button" className="link-button" onClick={() => void load(chosen, cursor)}>
              Older
            </button>
          )}
        </section>
      </div>
    </aside>
  );
}
