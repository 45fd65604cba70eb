import { useState } from "react";
import { ClientCallRow } from "./ClientCallRow";
import { Icon } from "../icons/Icon";
import { ToolCard, type ToolRunSource } from "./ToolCard";
import { AGENT_ICONS, agentSummary, runTime } from "./toolRows";
import type { ToolRow } from "../transcript/transcript";
import { useClock } from "./useClock";

export function AgentToolRow({ run, runs, backend }: { run: ToolRow; runs: ToolRow[]; backend: ToolRunSource }) {
  const [open, setOpen] = useState(false);
  const running = run.state === "running";
  const now = useClock(running);
  const summary = agentSummary(run, runs);
  const clients = runs.filter((r) => r.kind === "client");
  const hosted = runs.filter((r) => r.kind !== "client");
  const shownHosted = open ? hosted : hosted.filter((r) => r.state === "running" || r.state === "failed");
  const inputs = Object.entries(run.inputs).filter(([, v]) => v !== undefined && v !== null && v !== "");
  const mark = running ? (
    <span className="spinner small" aria-hidden="true" />
  ) : run.state === "failed" ? (
    <Icon name="cross" size={13} />
  ) : run.state === "stopped" ? (
    <Icon name="stop" size={11} />
  ) : (
    <Icon name={AGENT_ICONS[run.tool] ?? "bolt"} />
  );
  return (
    <div className={`tool-call ${run.state}${open ? " open" : ""}`} aria-busy={running}>
      <button type="button" className="tool-call-head" title={summary} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="tool-call-mark">{mark}</span>
        <span className="tool-call-label">{run.label || run.tool}</span>
        <span className="tool-call-summary">{summary}</span>
        <span className="tool-call-state">{run.state === "done" ? <Icon name="check" size={13} /> : run.state === "running" ? "" : run.state}</span>
        <span className="tool-call-time">{runTime(run, now)}</span>
        <span className="tool-call-chevron">
          <Icon name="chevron" size={13} />
        </span>
      </button>
      {/* One box for what lies under the head, so the child rows keep their place (and their own
          state: an opened output, a fetched raw result) when the row folds or unfolds. */}
      <div className={open ? "tool-call-body" : undefined}>
        {open && inputs.length > 0 && (
          <dl className="tool-call-inputs">
            {inputs.map(([k, v]) => (
              <div key={k}>
                <dt>{k}</dt>
                <dd>{typeof v === "string" ? v : JSON.stringify(v, null, 2)}</dd>
              </div>
            ))}
          </dl>
        )}
        {clients.length > 0 && (
          <div className="client-calls">
            {clients.map((r, i) => (
              <ClientCallRow key={r.callId ?? i} run={r} />
            ))}
          </div>
        )}
        {shownHosted.length > 0 && (
          <div className="tool-call-runs">
            {shownHosted.map((r, i) => (
              <ToolCard key={r.callId ?? i} run={r} backend={backend} />
            ))}
          </div>
        )}
        {open && run.state === "failed" && run.error && (
          <div className="tool-call-error" role="alert">
            {run.error}
          </div>
        )}
        {open && run.state === "done" && run.output && (
          <div className="tool-call-output">
            <div className="tool-call-caption">Result</div>
            <pre>{run.output}</pre>
          </div>
        )}
        {open && running && runs.length === 0 && <div className="thinking">Running…</div>}
      </div>
    </div>
  );
}
