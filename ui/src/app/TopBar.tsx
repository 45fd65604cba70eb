import type { ReactNode } from "react";
import { Icon } from "../chat/Icon";
import { REPLY_RUNNING } from "./leaving";
import type { ChatAssistant } from "./localState";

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
  /** The chat's mode menu and folder control. */
  controls?: ReactNode;
  /** The Preview button, while an app preview is known. */
  preview?: { url: string; open: boolean; onToggle: () => void } | undefined;
  filesOpen: boolean;
  onToggleFiles: () => void;
  /** The Activity control, where the Hub keeps an activity record. */
  activity?: { shown: boolean; onToggle: () => void } | undefined;
}

export function TopBar(props: TopBarProps) {
  const a = props.assistant;
  const toggle = props.sidebarShown ? "Hide sidebar" : "Show sidebar";
  return (
    <header className="topbar">
      <button
        type="button"
        className="icon-button"
        aria-label={toggle}
        aria-pressed={!props.sidebarShown}
        title={`${toggle} (⌘\\)`}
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
        {props.fullyFree && (
          <span className="free-indicator" role="status" title="Nothing asks and nothing is sandboxed in this chat">
            Fully free
          </span>
        )}
        {props.controls}
        {props.preview && (
          <button
            type="button"
            className="icon-button"
            aria-label="Preview"
            title={`The app running at ${props.preview.url}`}
            aria-pressed={props.preview.open}
            onClick={props.preview.onToggle}
          >
            <Icon name="globe" />
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          aria-label="Debug"
          title="Turn metrics"
          aria-pressed={props.metricsOpen}
          onClick={props.onToggleMetrics}
        >
          <Icon name="gauge" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Files"
          title="Files in this chat"
          aria-pressed={props.filesOpen}
          onClick={props.onToggleFiles}
        >
          <Icon name="folder" />
        </button>
        {props.activity && (
          <button
            type="button"
            className="icon-button"
            aria-label="Activity"
            title="What Larkspur did for you, and Stop all"
            aria-pressed={props.activity.shown}
            onClick={props.activity.onToggle}
          >
            <Icon name="pulse" />
          </button>
        )}
      </div>
    </header>
  );
}
