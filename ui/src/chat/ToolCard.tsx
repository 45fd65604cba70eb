import { useEffect, useRef, useState } from "react";
import { AppTile } from "../apps/AppTile";
import { errorText, isObject } from "../json";
import { Icon } from "../icons/Icon";
import { actingApp, firstLineOfQuestion, HOSTED_TOOLS, hostedFailure, hostedStatus, hostedTitle, runTime } from "./toolRows";
import type { ToolRow } from "../transcript/transcript";
import { useClock } from "./useClock";

export interface ToolRunSource {
  getToolRun(id: string): Promise<unknown>;
}

type Raw = { state: "loading" } | { state: "loaded"; value: Record<string, unknown> } | { state: "failed"; error: string };

export function ToolCard({ run, backend }: { run: ToolRow; backend: ToolRunSource }) {
  const running = run.state === "running";
  const now = useClock(running);
  const [raw, setRaw] = useState<Raw | null>(null);
  const [open, setOpen] = useState(false);

  // Fetched once per card, when the disclosure opens or the run failed; a card gone meanwhile drops it.
  const fetched = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const runId = run.runId;
  const wantRaw = (open || run.state === "failed") && !!runId;
  useEffect(() => {
    if (!wantRaw || !runId || fetched.current) return;
    fetched.current = true;
    setRaw({ state: "loading" });
    backend.getToolRun(runId).then(
      (v) => mounted.current && setRaw({ state: "loaded", value: isObject(v) ? v : {} }),
      (e) => mounted.current && setRaw({ state: "failed", error: errorText(e) }),
    );
  }, [wantRaw, runId, backend]);

  const question = firstLineOfQuestion(run);
  const app = actingApp(run);
  const loaded = raw?.state === "loaded" ? raw.value : null;
  const rawResult = loaded ? loaded["raw_result"] : undefined;
  return (
    <div className={`tool-card ${run.state}`} aria-busy={running}>
      <div className="tool-head">
        <span className="tool-icon">
          {running ? (
            <span className="spinner" aria-hidden="true" />
          ) : app !== undefined ? (
            <AppTile name={app} size={18} />
          ) : (
            <Icon name={HOSTED_TOOLS[run.tool]?.icon ?? "bolt"} />
          )}
        </span>
        <span className="tool-title">{hostedTitle(run)}</span>
        <span className="tool-name">{run.tool}</span>
        <span className="tool-status">{hostedStatus(run)}</span>
        <span className="tool-meta">{runTime(run, now)}</span>
      </div>
      {question !== undefined && (
        <div className="tool-input" title={question}>
          {question}
        </div>
      )}
      {run.state === "failed" && (
        <div className="tool-error" role="alert">
          {hostedFailure(loaded)}
          {run.kickoffId && (
            <>
              {" · kickoff "}
              <code>{run.kickoffId}</code>
            </>
          )}
        </div>
      )}
      {run.runId && !running && (
        <details onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
          <summary>Raw result</summary>
          {raw === null || raw.state === "loading" ? (
            <span className="thinking">Loading…</span>
          ) : raw.state === "failed" ? (
            <span role="alert">{raw.error}</span>
          ) : (
            <pre>{JSON.stringify(rawResult, null, 2)}</pre>
          )}
        </details>
      )}
    </div>
  );
}
