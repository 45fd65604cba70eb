import { memo, useId } from "react";
import { Icon } from "../icons/Icon";
import { BrandMark } from "../icons/BrandMark";
import { chatTitle, groupChats, type ChatItem } from "../state/chatGroups";
import { leaveWaits } from "../state/leaving";
import { LeaveWaits } from "../widgets/LeaveWaits";

export type HubStatus = "connected" | "syncing" | "offline";

export interface SidebarProps {
  chats: ChatItem[];
  activeId: string | null;
  busy: boolean;
  hubUrl: string | null;
  status: HubStatus;
  onNewChat: () => void;
  onOpenChat: (id: string) => void;
  onDeleteChat: (id: string) => void;
  onOpenSettings?: (() => void) | undefined;
  onToggleMap?: (() => void) | undefined;
  mapOpen?: boolean;
  now?: Date;
}

const STATUS_LABELS: Record<HubStatus, string> = { connected: "Connected", syncing: "Syncing…", offline: "Offline" };

/** Memoised: it keeps its rendering while a reply streams into the chat beside it. */
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { busy } = props;
  const waits = leaveWaits(busy);
  const waitsId = useId();
  const why = waits === null ? undefined : waitsId;
  const groups = groupChats(props.chats, props.now ?? new Date());
  const name = props.hubUrl ? `Larkspur Hub at ${props.hubUrl}` : "Larkspur Hub";
  const tooltip =
    props.status === "syncing"
      ? `Refreshing your chats and Velmor connections. ${name}`
      : props.status === "offline"
        ? `Can't reach the ${name}. Is Tailscale on?`
        : name;
  return (
    <aside className="sidebar">
      <div className="brand">
        <BrandMark size={22} /> Larkspur
      </div>
      <button type="button" className="new-chat" aria-label="+ New chat" aria-describedby={why} disabled={busy} onClick={props.onNewChat}>
        <span className="new-chat-icon">
          <Icon name="plus" />
        </span>{" "}
        New chat
      </button>
      <LeaveWaits id={waitsId} reason={waits} />
      <nav aria-label="Chats">
        {props.chats.length === 0 && <p className="sidebar-empty">Your chats will appear here.</p>}
        {groups.map((g) => (
          <section key={g.label}>
            <h2>{g.label}</h2>
            <ul>
              {g.chats.map((c) => {
                const active = c.id === props.activeId;
                const title = chatTitle(c);
                const assistant = c.assistant?.name ? ` (${c.assistant.name})` : "";
                return (
                  <li key={c.id} className={active ? "active" : undefined}>
                    <button
                      type="button"
                      className="session"
                      aria-current={active ? "page" : undefined}
                      aria-describedby={why}
                      disabled={busy}
                      title={title + assistant}
                      onClick={() => props.onOpenChat(c.id)}
                    >
                      {c.assistant?.emoji && (
                        <span className="session-assistant" aria-hidden="true">
                          {c.assistant.emoji}
                        </span>
                      )}
                      {title}
                    </button>
                    <button
                      type="button"
                      className="session-delete"
                      aria-label={`Delete ${title}`}
                      title="Delete chat"
                      aria-describedby={why}
                      disabled={busy}
                      onClick={() => props.onDeleteChat(c.id)}
                    >
                      <Icon name="trash" size={14} />
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </nav>
      {props.onToggleMap && (
        <button
          type="button"
          className={`new-chat sidebar-map${props.mapOpen ? " active" : ""}`}
          aria-pressed={props.mapOpen ?? false}
          title="Your organization's automations, agents, apps and tools"
          onClick={props.onToggleMap}
        >
          <span className="new-chat-icon">
            <Icon name="orbit" size={14} />
          </span>{" "}
          Map
        </button>
      )}
      {props.onOpenSettings && (
        <div className="sidebar-footer">
          <span className={`hub ${props.status}`} role="status" title={tooltip}>
            {props.status === "syncing" ? (
              <span className="sync-spinner" aria-hidden="true" />
            ) : (
              <span className="hub-dot" aria-hidden="true" />
            )}
            {STATUS_LABELS[props.status]}
          </span>
          <button type="button" className="icon-button" aria-label="Settings" title="Settings" onClick={props.onOpenSettings}>
            <Icon name="gear" />
          </button>
        </div>
      )}
    </aside>
  );
});
