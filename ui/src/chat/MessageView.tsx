import { memo, type ReactNode } from "react";
import { ApprovalCard } from "../cards/ApprovalCard";
import { GenerativeCards } from "../generative/GenerativeCards";
import { PlanCard } from "../cards/PlanCard";
import { FileCard, type FileCardBridge } from "../files/FileCard";
import { AgentToolRow } from "./AgentToolRow";
import { ClientCallRow } from "./ClientCallRow";
import { CopyReplyButton } from "./CopyReplyButton";
import { Icon } from "../icons/Icon";
import type { LinkBridge } from "../markdown/links";
import { Markdown } from "../markdown/Markdown";
import { ToolCard, type ToolRunSource } from "./ToolCard";
import type { ChatMessage, FileRef, ToolRow } from "../transcript/transcript";

export interface MessageViewProps {
  m: ChatMessage;
  backend: ToolRunSource & FileCardBridge;
  onRetry?: (() => void) | undefined;
  onPreview?: ((file: FileRef) => void) | undefined;
  onLink?: ((target: string) => void) | undefined;
  /** The approval and plan cards; `onReply` only while the card may be answered. */
  cards?: MessageCards | undefined;
}

export interface MessageCards {
  backend: LinkBridge;
  onReply?: ((answer: string, text: string, indexes?: number[]) => void) | undefined;
  onAdjust?: (() => void) | undefined;
}

function UserMessage({ m }: { m: ChatMessage }) {
  return (
    <div className="msg user">
      {(m.files ?? []).map((name, i) => (
        <span key={i} className="file-chip">
          <Icon name="document" size={13} /> {name}
        </span>
      ))}
      <div className="bubble">{m.content}</div>
    </div>
  );
}

function runView(run: ToolRow, all: ToolRow[], backend: ToolRunSource, key: number): ReactNode {
  if (run.kind === "agent") {
    const children = run.callId === undefined ? [] : all.filter((r) => r.parentId === run.callId);
    return <AgentToolRow key={key} run={run} runs={children} backend={backend} />;
  }
  if (run.kind === "client") return <ClientCallRow key={key} run={run} />;
  return <ToolCard key={key} run={run} backend={backend} />;
}

function modelChipText(m: ChatMessage): string | undefined {
  if (!m.model || m.model.tier === "default") return undefined;
  const name = m.model.model ? m.model.model.slice(m.model.model.lastIndexOf("/") + 1) : "";
  return `${m.model.tier} · ${name}`;
}

function AssistantMessage({ m, backend, onRetry, onPreview, onLink, cards }: MessageViewProps) {
  const streaming = m.status === "streaming";
  const tools = m.tools ?? [];
  const parts = m.parts ?? [];
  const hasToolPart = parts.some((p) => p.kind === "tool");
  const approvalText = m.approval?.title ? m.approval.text.trim() : undefined;
  const textView = (t: string, key: number | string) =>
    t.trim() !== "" && t.trim() !== approvalText ? <Markdown key={key} text={t} onLink={onLink} /> : null;

  let body: ReactNode[];
  if (hasToolPart) {
    body = parts.map((p, i) => {
      if (p.kind === "text") return textView(p.text, `t${i}`);
      const run = tools[p.index];
      return run ? runView(run, tools, backend, i) : null;
    });
  } else {
    body = [...tools.filter((r) => r.parentId === null).map((r, i) => runView(r, tools, backend, i)), textView(m.content, "content")];
  }

  const last = parts[parts.length - 1];
  const thinking =
    streaming &&
    !tools.some((r) => r.state === "running") &&
    !(m.ui && m.ui.length > 0) &&
    (m.content === "" || (last !== undefined && last.kind === "tool"));
  const chip = modelChipText(m);
  return (
    <div className={`msg assistant ${m.status ?? "done"}`} aria-busy={streaming}>
      {m.plan && cards && <PlanCard plan={m.plan} onReply={cards.onReply} />}
      {body}
      {thinking && (
        <span className="thinking" role="status" aria-label="Thinking">
          <span />
          <span />
          <span />
        </span>
      )}
      {streaming && m.reconnecting && <div className="msg-reconnecting" role="status">Connection lost. Reconnecting to the reply…</div>}
      {m.approval && cards && (
        <ApprovalCard approval={m.approval} backend={cards.backend} onReply={cards.onReply} onAdjust={cards.onAdjust} />
      )}
      {m.ui && m.ui.length > 0 && <GenerativeCards items={m.ui} backend={cards?.backend} />}
      {(m.outputs ?? []).map((file, i) => (
        <FileCard
          key={`${file.file_id}-${i}`}
          fileId={file.file_id}
          name={file.name}
          mime={file.mime}
          backend={backend}
          onPreview={onPreview}
        />
      ))}
      {m.status === "error" && (
        <div className="msg-error" role="alert">
          {m.error}
        </div>
      )}
      {m.status === "interrupted" && (
        <div className="msg-interrupted" role="alert">
          {m.error ? `Interrupted: ${m.error}` : "Interrupted"}
        </div>
      )}
      {m.stopped && <div className="msg-stopped">Stopped</div>}
      {!streaming && (m.content !== "" || onRetry) && (
        <div className="msg-actions">
          {m.content !== "" && <CopyReplyButton text={m.content} />}
          {chip !== undefined && (
            <span className="model-chip" title={m.model?.note ? `The strong model isn't available: ${m.model.note}` : undefined}>
              {chip}
            </span>
          )}
          {onRetry && (
            <button type="button" className="retry" onClick={onRetry}>
              <Icon name="refresh" size={13} /> {m.status === "interrupted" ? "Regenerate" : "Retry"}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** One transcript entry. Memoised: a finished message keeps its identity in the transcript, so it is not drawn again. */
export const MessageView = memo(function MessageView(props: MessageViewProps) {
  return props.m.role === "user" ? <UserMessage m={props.m} /> : <AssistantMessage {...props} />;
});
