import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { TodoList } from "../cards/TodoList";
import type { FileCardBridge } from "../files/FileCard";
import type { MenuSkill } from "../skills/skills";
import { Composer, type ComposerAttachment } from "./Composer";
import { BrandMark } from "../icons/BrandMark";
import { Icon } from "../icons/Icon";
import { routeLink, type LinkBridge } from "../markdown/links";
import { MessageView, type MessageCards } from "./MessageView";
import type { ToolRunSource } from "./ToolCard";
import type { ChatMessage, FileRef, Todo } from "../transcript/transcript";

export interface ChatAssistantView {
  id: string;
  name: string;
  emoji?: string | null;
  description?: string | null;
  starters?: unknown[];
  tier?: unknown;
}

export interface ChatViewProps {
  messages: ChatMessage[];
  busy: boolean;
  draft: string;
  onDraftChange: (text: string) => void;
  attachment: ComposerAttachment | null;
  onAttach?: (() => void) | undefined;
  onRemoveAttachment?: (() => void) | undefined;
  onSend: (text: string) => void;
  onRetry: () => void;
  onStop?: (() => void) | undefined;
  stopping: boolean;
  plan: boolean;
  onPlanChange?: ((on: boolean) => void) | undefined;
  tier: string;
  onTierChange?: ((tier: string) => void) | undefined;
  workspaceId: string | null;
  onShowPage?: ((href: string) => void) | undefined;
  onLinkError: (message: string) => void;
  onPreview?: ((file: FileRef) => void) | undefined;
  assistants?: ChatAssistantView[] | undefined;
  assistant: ChatAssistantView | null;
  onPickAssistant?: ((a: ChatAssistantView | null) => void) | undefined;
  banner?: ReactNode;
  backend: LinkBridge & ToolRunSource & FileCardBridge;
  /** The answer to an approval or plan card. */
  onPlanReply?: ((answer: string, text: string, indexes?: number[]) => void) | undefined;
  todos?: Todo[] | undefined;
  /** Runs a slash command (name, argument); a returned text is shown under the message box. */
  onCommand?: ((name: string, argument: string) => string | undefined) | undefined;
  skills?: MenuSkill[] | undefined;
  onWantSkills?: (() => void) | undefined;
  skillsComplete?: boolean | undefined;
}

const label = (a: ChatAssistantView) => (a.emoji ? `${a.emoji} ${a.name}` : a.name);

export function ChatView(props: ChatViewProps) {
  const { messages, busy, backend } = props;
  const textarea = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // The list itself is scrolled to its end: cheaper than scrolling an element at the end into view,
  // which a streaming reply asks for on every draw.
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages]);

  // One link handler for the life of the view, reading the latest inputs, so finished messages are not
  // drawn again on every token.
  const latest = useRef(props);
  latest.current = props;
  const onLink = useCallback((target: string) => {
    const p = latest.current;
    routeLink(p.backend, target, p.workspaceId, p.onShowPage ?? null).catch((e: unknown) =>
      p.onLinkError(e instanceof Error ? e.message : String(e)),
    );
  }, []);

  const idleCards = useMemo<MessageCards>(() => ({ backend }), [backend]);
  const onPlanReply = props.onPlanReply;
  const answerable = useMemo<MessageCards>(
    () => ({ backend, onReply: onPlanReply, onAdjust: () => textarea.current?.focus() }),
    [backend, onPlanReply],
  );

  // Reads the inputs at the press: the composer keeps this one function while a reply streams.
  const submit = useCallback(() => {
    const p = latest.current;
    const text = p.draft.trim();
    if (text === "" || p.busy || p.attachment?.state === "uploading") return;
    p.onSend(text);
    p.onDraftChange("");
  }, []);

  const composer = (
    <Composer
      draft={props.draft}
      onDraftChange={props.onDraftChange}
      onSubmit={submit}
      busy={busy}
      attachment={props.attachment}
      onAttach={props.onAttach}
      onRemoveAttachment={props.onRemoveAttachment}
      onStop={props.onStop}
      stopping={props.stopping}
      plan={props.plan}
      onPlanChange={props.onPlanChange}
      tier={props.tier}
      onTierChange={props.onTierChange}
      autoFocus={messages.length === 0}
      textareaRef={textarea}
      onCommand={props.onCommand}
      skills={props.skills}
      onWantSkills={props.onWantSkills}
      skillsComplete={props.skillsComplete}
    />
  );

  if (messages.length === 0) {
    const a = props.assistant;
    const starters = (a?.starters ?? []).filter((s): s is string => typeof s === "string");
    return (
      <div className="chat chat-empty">
        <div className="hero">
          {a ? (
            <>
              <h1 className="hero-title assistant-hero">{label(a)}</h1>
              {a.description && <p className="hint">{a.description}</p>}
            </>
          ) : (
            <>
              <BrandMark size={30} />
              <h1 className="hero-title">How can I help you today?</h1>
            </>
          )}
        </div>
        {props.assistants && props.assistants.length > 0 && props.onPickAssistant && (
          <div className="assistant-picker" role="group" aria-label="Chat with">
            <button type="button" aria-pressed={a === null} onClick={() => props.onPickAssistant?.(null)}>
              Larkspur
            </button>
            {props.assistants.map((x) => (
              <button
                key={x.id}
                type="button"
                aria-pressed={a?.id === x.id}
                title={x.description || x.name}
                onClick={() => props.onPickAssistant?.(x)}
              >
                {label(x)}
              </button>
            ))}
          </div>
        )}
        {props.banner}
        {composer}
        <div className="suggestions">
          {starters.length > 0 ? (
            starters.map((s, i) => (
              <button key={i} type="button" className="suggestion" onClick={() => props.onSend(s)}>
                {s}
              </button>
            ))
          ) : (
            <>
              <button type="button" className="suggestion" onClick={() => props.onDraftChange("Search the web: what's new in AI this week?")}>
                <Icon name="globe" /> Search the web
              </button>
              <button type="button" className="suggestion" onClick={() => props.onAttach?.()}>
                <Icon name="document" /> Ask about a file
              </button>
              <button
                type="button"
                className="suggestion"
                onClick={() => props.onDraftChange("Draft a short email asking to move Thursday's meeting to Friday.")}
              >
                <Icon name="pen" /> Draft an email
              </button>
            </>
          )}
        </div>
      </div>
    );
  }

  const last = messages[messages.length - 1];
  const retryable =
    !busy && last !== undefined && (last.status === "interrupted" || (last.status === "error" && last.retryable === true));
  return (
    <div className="chat">
      <div className="messages" ref={list}>
        <div className="thread">
          {messages.map((m, i) => (
            <MessageView
              key={m.id}
              m={m}
              backend={backend}
              onRetry={i === messages.length - 1 && retryable ? props.onRetry : undefined}
              onPreview={props.onPreview}
              onLink={onLink}
              cards={i === messages.length - 1 && !busy && props.onPlanReply ? answerable : idleCards}
            />
          ))}
          {/* The thread's gap after the last message keeps it clear of the message box. Not a div: the
              last div of the thread is its last message (the styles key on it). */}
          <span className="thread-end" />
        </div>
      </div>
      <div className="composer-dock">
        {props.todos && props.todos.length > 0 && <TodoList todos={props.todos} />}
        {props.banner}
        {composer}
      </div>
    </div>
  );
}
