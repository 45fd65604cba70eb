// The banners under the top bar that the shell owns beyond the chat: Stop all and the schedules notices.

import { stopStateText } from "../activity/activity";
import { bannerResume, noticesText, type PanelFlows } from "./panelFlows";
import type { ShellState } from "./shellState";

export function StopAllBanner({ s, panels }: { s: ShellState; panels: PanelFlows }) {
  if (s.stopState?.["stopped"] !== true) return null;
  return (
    <div className="banner error" role="alert" aria-label="Stop all">
      <span>{stopStateText(s.stopState)}</span>
      {bannerResume(s.stopState) !== null && (
        <button type="button" onClick={() => panels.resumeFromBanner()}>
          Resume
        </button>
      )}
    </div>
  );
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
