// The banners under the top bar that the shell owns beyond the chat. The times the Hub places in
// its own sentences (the Stop all "since", the schedules notices) are written as the rest of the
// window writes times; a failure's or a connect text is shown as it came, since the names and paths
// it quotes may hold times of their own.

import { useState } from "react";
import { stopStateText } from "../activity/activity";
import { Icon } from "../icons/Icon";
import { bannerResume, noticesText, type PanelFlows } from "./panelFlows";
import type { ShellState } from "../state/shellState";

/** A banner of one text from the shell and a Dismiss that puts it away. */
function DismissibleBanner(props: { text: string | null; onDismiss: () => void; className: string; role: "alert" | "status"; label?: string }) {
  if (props.text === null) return null;
  return (
    <div className={`banner ${props.className}`} role={props.role} aria-label={props.label}>
      <span>{props.text}</span>
      <button type="button" onClick={props.onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** The error banner: a failure's text, until the user closes it (or a new or other chat opens). */
export function ErrorBanner({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  return <DismissibleBanner text={text} onDismiss={onDismiss} className="error" role="alert" />;
}

export function StopAllBanner({ s, panels }: { s: ShellState; panels: PanelFlows }) {
  // A stop the user can't lift here can be put out of sight; a change of the stop shows it again.
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (s.stopState?.["stopped"] !== true) return null;
  const line = stopStateText(s.stopState);
  const resumable = bannerResume(s.stopState) !== null;
  if (!resumable && dismissed === line) return null;
  return (
    <div className="banner error" role="alert" aria-label="Stop all">
      <span>{line}</span>
      {resumable ? (
        <button type="button" onClick={() => panels.resumeFromBanner()}>
          Resume
        </button>
      ) : (
        <button type="button" onClick={() => setDismissed(line)}>
          Dismiss
        </button>
      )}
    </div>
  );
}

export function ConnectBanner({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  return <DismissibleBanner text={text} onDismiss={onDismiss} className="update" role="status" label="Connect" />;
}

export function SchedulesBanner({ s, panels }: { s: ShellState; panels: PanelFlows }) {
  if (s.notices.length === 0) return null;
  return (
    <div className="banner offline" role="alert" aria-label="Schedules need attention">
      <span>{noticesText(s.notices)}</span>
      <button
        type="button"
        onClick={() => {
          panels.openActivity();
          panels.dismissNotices();
        }}
      >
        Activity
      </button>
      <button type="button" onClick={() => panels.dismissNotices()}>
        Dismiss
      </button>
    </div>
  );
}

/** The last banner: the last send could not reach the Hub; Retry sends the kept draft. */
export function OfflineBanner({ shown, canRetry, onRetry }: { shown: boolean; canRetry: boolean; onRetry: () => void }) {
  if (!shown) return null;
  return (
    <div className="banner offline" role="alert">
      <Icon name="offline" size={15} />
      <span>Can't reach the Larkspur server. Your message is kept.</span>
      <button type="button" disabled={!canRetry} onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
