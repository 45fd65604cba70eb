import { memo, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode, type RefObject } from "react";
import { flushSync } from "react-dom";
import { Icon, type ChatIconName } from "../icons/Icon";
import { REPLY_RUNNING } from "../state/leaving";
import type { ChatAssistant } from "../state/localState";
import { PopupMenu } from "../widgets/PopupMenu";
import { BAR_ORDER, barFits, type BarId } from "./topBarFit";

/** One control of the toolbar, as the bar and, once it has left the bar, the More menu show it. */
export interface BarControl {
  id: BarId;
  /** The control in the bar; without its label when `compact`. */
  render: (compact: boolean) => ReactNode;
  /** Its rows in the More menu (`close` closes the menu); absent for a control that never moves. */
  menu?: (close: () => void) => ReactNode;
  /** What its width depends on (a label, a busy state): a change fits the bar anew. */
  fitKey?: string;
}

export interface TopBarProps {
  sidebarShown: boolean;
  onToggleSidebar: () => void;
  busy: boolean;
  onNewChat: () => void;
  assistant: ChatAssistant | null;
  title: string;
  fullyFree: boolean;
  metricsOpen: boolean;
  onToggleMetrics: () => void;
  /** The chat's mode menu, folder control and instructions chip. */
  controls?: readonly BarControl[];
  /** The Preview button, while an app preview is known. */
  preview?: { url: string; open: boolean; onToggle: () => void } | undefined;
  filesOpen: boolean;
  onToggleFiles: () => void;
  /** The Activity control, where the Hub keeps an activity record. */
  activity?: { shown: boolean; onToggle: () => void } | undefined;
}

/** A row of the More menu: the control's icon and name, pressed like the button it stands for. */
export function MenuRow(props: {
  icon: ChatIconName;
  name: string;
  label?: string;
  title?: string | undefined;
  pressed?: boolean | undefined;
  disabled?: boolean;
  onClick?: () => void;
}) {
  const checkable = props.pressed !== undefined;
  return (
    <button
      type="button"
      role={checkable ? "menuitemcheckbox" : "menuitem"}
      aria-checked={checkable ? props.pressed : undefined}
      aria-label={props.name}
      aria-disabled={props.disabled || undefined}
      title={props.title}
      onClick={props.disabled ? undefined : props.onClick}
    >
      <Icon name={props.icon} size={16} />
      <span>{props.label ?? props.name}</span>
    </button>
  );
}

function iconButton(
  id: BarId,
  icon: ChatIconName,
  name: string,
  title: string,
  pressed: boolean,
  onClick: () => void,
): BarControl {
  return {
    id,
    render: () => (
      <button type="button" className="icon-button" aria-label={name} title={title} aria-pressed={pressed} onClick={onClick}>
        <Icon name={icon} />
      </button>
    ),
    menu: (close) => (
      <MenuRow
        icon={icon}
        name={name}
        title={title}
        pressed={pressed}
        onClick={() => {
          close();
          onClick();
        }}
      />
    ),
  };
}

// Steps through the fits until the bar's content no longer overflows it. It starts again from
// everything in place whenever the controls or the bar's width change (a panel opens, the window
// is resized) and when the type faces have loaded. Each step is drawn before the window is painted.
function useFit(header: RefObject<HTMLElement>, count: number, key: string): number {
  const [fit, setFit] = useState({ key, width: -1, level: 0 });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const level = Math.min(fit.key === key ? fit.level : 0, count - 1);
  useLayoutEffect(() => {
    const el = header.current;
    if (!el) return;
    const width = el.clientWidth;
    if (fit.key !== key || fit.width !== width) {
      setFit({ key, width, level: 0 });
      return;
    }
    if (level < count - 1 && el.scrollWidth > el.clientWidth) setFit({ key, width, level: level + 1 });
  });
  useEffect(() => {
    const el = header.current;
    if (!el) return;
    const again = () => flushSync(() => redraw());
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(again) : undefined;
    resized?.observe(el);
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    const fontsLoaded = () => setFit((f) => ({ ...f, width: -1 }));
    fonts?.addEventListener?.("loadingdone", fontsLoaded);
    return () => {
      resized?.disconnect();
      fonts?.removeEventListener?.("loadingdone", fontsLoaded);
    };
  }, [header]);
  return level;
}

// The one overflow menu: the controls that left the bar, in the bar's order.
function MoreMenu({ controls }: { controls: readonly BarControl[] }) {
  return (
    <PopupMenu className="topbar-more" label="More" title="More controls" icon="chevron" listClassName="topbar-more-list" listLabel="More controls">
      {(close) =>
        controls.map((c) => (
          <div key={c.id} className="topbar-more-group" role="none">
            {c.menu?.(close)}
          </div>
        ))
      }
    </PopupMenu>
  );
}

/** Memoised: it keeps its rendering while a reply streams below it. */
export const TopBar = memo(function TopBar(props: TopBarProps) {
  const a = props.assistant;
  const toggle = props.sidebarShown ? "Hide sidebar" : "Show sidebar";
  const header = useRef<HTMLElement>(null);

  const all: BarControl[] = [...(props.controls ?? [])];
  if (props.fullyFree) {
    all.push({
      id: "free",
      render: () => (
        <span className="free-indicator" role="status" title="Nothing asks and nothing is sandboxed in this chat">
          Fully free
        </span>
      ),
    });
  }
  const preview = props.preview;
  if (preview) all.push(iconButton("preview", "globe", "Preview", `The app running at ${preview.url}`, preview.open, preview.onToggle));
  all.push(iconButton("debug", "gauge", "Debug", "Turn metrics", props.metricsOpen, props.onToggleMetrics));
  all.push(iconButton("files", "folder", "Files", "Files in this chat", props.filesOpen, props.onToggleFiles));
  const activity = props.activity;
  if (activity) all.push(iconButton("activity", "pulse", "Activity", "What Larkspur did for you, and Stop all", activity.shown, activity.onToggle));
  all.sort((x, y) => BAR_ORDER.indexOf(x.id) - BAR_ORDER.indexOf(y.id));

  const fits = barFits(all.map((c) => c.id));
  const key = JSON.stringify([props.sidebarShown, props.title, a?.name ?? null, all.map((c) => [c.id, c.fitKey ?? ""])]);
  const fit = fits[useFit(header, fits.length, key)] ?? { compact: new Set<BarId>(), moved: [] };
  const moved = all.filter((c) => fit.moved.includes(c.id));

  return (
    <header className="topbar" ref={header}>
      <button
        type="button"
        className="icon-button"
        aria-label={toggle}
        aria-pressed={!props.sidebarShown}
        title={`${toggle} (Ctrl+\\)`}
        onClick={props.onToggleSidebar}
      >
        <Icon name="sidebar" />
      </button>
      {!props.sidebarShown && (
        <button type="button" className="icon-button" aria-label="New chat" title={props.busy ? REPLY_RUNNING : "New chat"} disabled={props.busy} onClick={props.onNewChat}>
          <Icon name="plus" />
        </button>
      )}
      {a && (
        <span
          className="assistant-chip"
          aria-label={`Assistant: ${a.name}`}
          title={a.deleted ? "This assistant was deleted: the chat goes on as it started" : a.description || a.name}
        >
          {(a.emoji ? `${a.emoji} ${a.name}` : a.name) + (a.deleted ? " (deleted)" : "")}
        </span>
      )}
      <span className="topbar-title" title={props.title}>
        {props.title}
      </span>
      <div className="toolbar">
        {all
          .filter((c) => !fit.moved.includes(c.id))
          .map((c) => (
            <span key={c.id} className="toolbar-item" data-control={c.id}>
              {c.render(fit.compact.has(c.id))}
            </span>
          ))}
        {moved.length > 0 && <MoreMenu controls={moved} />}
      </div>
    </header>
  );
});
