import { useState } from "react";
import { Icon } from "../icons/Icon";
import { ScreenshotViewer } from "./ScreenshotViewer";
import { lastLines, showsOutput } from "./toolRows";
import type { ScreenshotImage, ToolRow } from "../transcript/transcript";

export function ClientCallRow({ run }: { run: ToolRow }) {
  const [shown, setShown] = useState<ScreenshotImage | null>(null);
  const running = run.state === "running";
  const label = run.label || run.tool;
  const after =
    run.state === "failed" && run.error ? (
      <span className="client-call-error">{run.error}</span>
    ) : run.summary ? (
      <span className="client-call-summary">{run.summary}</span>
    ) : null;
  return (
    <div className={`client-call ${run.state}`} aria-busy={running}>
      <div className="client-call-head">
        <span className="client-call-mark">
          {running ? <span className="spinner small" aria-hidden="true" /> : <Icon name={run.state === "failed" ? "cross" : "check"} size={13} />}
        </span>
        <span className="client-call-label" title={label}>
          {label}
        </span>
        {after}
      </div>
      {showsOutput(run) &&
        (running ? (
          <pre className="client-call-output">{lastLines(run.output ?? "")}</pre>
        ) : (
          <details className="client-call-output-folded">
            <summary>Output</summary>
            <pre className="client-call-output">{run.output}</pre>
          </details>
        ))}
      {run.images && run.images.length > 0 && (
        <div className="client-call-shots">
          {run.images.map((img, i) => (
            <button key={i} type="button" className="client-call-shot" title={img.label} onClick={() => setShown(img)}>
              <img src={`data:${img.mime};base64,${img.data}`} alt={img.label || "screenshot"} />
            </button>
          ))}
        </div>
      )}
      {shown && <ScreenshotViewer image={shown} onClose={() => setShown(null)} />}
    </div>
  );
}
