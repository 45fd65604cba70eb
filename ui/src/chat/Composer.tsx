import { useLayoutEffect, type KeyboardEvent, type RefObject } from "react";
import { MODEL_TIERS } from "../constants";
import { Icon } from "./Icon";

export interface ComposerAttachment {
  state: "uploading" | "ready" | "error";
  name: string;
  progress: number;
  chars?: number | undefined;
  error?: string | undefined;
}

export interface ComposerProps {
  draft: string;
  onDraftChange: (text: string) => void;
  onSubmit: () => void;
  busy: boolean;
  attachment: ComposerAttachment | null;
  onAttach?: (() => void) | undefined;
  onRemoveAttachment?: (() => void) | undefined;
  onStop?: (() => void) | undefined;
  stopping?: boolean;
  plan?: boolean;
  onPlanChange?: ((on: boolean) => void) | undefined;
  tier?: string;
  onTierChange?: ((tier: string) => void) | undefined;
  autoFocus?: boolean;
  textareaRef: RefObject<HTMLTextAreaElement>;
}

export const UPLOAD_HINT = "PDF, DOCX, XLSX or CSV · up to 25 MB";

export function Composer(props: ComposerProps) {
  const { draft, busy, attachment, textareaRef } = props;
  const uploading = attachment?.state === "uploading";

  useLayoutEffect(() => {
    const el = textareaRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [draft, textareaRef]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      props.onSubmit();
    } else if (e.key === "Escape" && busy && props.onStop) {
      e.preventDefault();
      props.onStop();
    }
  };

  const tier = props.tier ?? "auto";
  const tierTitle = MODEL_TIERS.find((t) => t.tier === tier)?.title;
  return (
    <form
      className="composer"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      {attachment && (
        <div className={`attachment ${attachment.state}`} role={attachment.state === "error" ? "alert" : undefined}>
          <span className="attachment-icon">
            <Icon name="file" />
          </span>
          <span className="attachment-body">
            <span className="name">{attachment.name}</span>
            <span className="meta">
              {attachment.state === "uploading" ? (
                <progress aria-label="Upload progress" max={1} value={attachment.progress} />
              ) : attachment.state === "ready" ? (
                `${(attachment.chars ?? 0).toLocaleString()} characters · ready`
              ) : (
                attachment.error
              )}
            </span>
          </span>
          {props.onRemoveAttachment && (
            <button type="button" className="icon-button" aria-label="Remove attachment" title="Remove attachment" onClick={props.onRemoveAttachment}>
              <Icon name="cross" />
            </button>
          )}
        </div>
      )}
      <textarea
        ref={textareaRef}
        aria-label="Message"
        placeholder="Message Larkspur…"
        rows={1}
        value={draft}
        autoFocus={props.autoFocus}
        onChange={(e) => props.onDraftChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="composer-row">
        {props.onAttach && (
          <button
            type="button"
            className="icon-button attach"
            aria-label="Attach a file"
            title="Attach a file"
            disabled={busy || uploading}
            onClick={props.onAttach}
          >
            <Icon name="paperclip" />
          </button>
        )}
        {props.onPlanChange && (
          <button
            type="button"
            className="icon-button plan-toggle"
            aria-pressed={!!props.plan}
            title="Plan first: the next message gets a plan to approve before anything changes"
            onClick={() => props.onPlanChange?.(!props.plan)}
          >
            <Icon name="checklist" /> Plan
          </button>
        )}
        {props.onTierChange && (
          <select className="tier-select" aria-label="Model" value={tier} title={tierTitle} onChange={(e) => props.onTierChange?.(e.target.value)}>
            {MODEL_TIERS.map((t) => (
              <option key={t.tier} value={t.tier} title={t.title}>
                {t.label}
              </option>
            ))}
          </select>
        )}
        <span className="composer-hint">{UPLOAD_HINT}</span>
        {busy && props.onStop ? (
          <button type="button" className="send stop" aria-label="Stop" title="Stop (Esc)" disabled={props.stopping} onClick={props.onStop}>
            <Icon name="stop" size={12} />
          </button>
        ) : (
          <button type="submit" className="send" aria-label="Send" disabled={busy || uploading || draft.trim() === ""}>
            <Icon name="send" />
          </button>
        )}
      </div>
    </form>
  );
}
