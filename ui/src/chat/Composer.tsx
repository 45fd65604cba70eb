import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { MODEL_TIERS } from "../constants";
import { SlashMenu, type SlashItem } from "../skills/SlashMenu";
import { matchCommands, parseSlashInput, slashNotice, slashWord } from "../skills/slash";
import { skillMatches, type MenuSkill } from "../skills/skills";
import { Icon } from "../icons/Icon";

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
  /** Runs a slash command; a returned text is shown as the notice. */
  onCommand?: ((name: string, argument: string) => string | undefined) | undefined;
  /** The skills the slash menu offers; none while they are not known. */
  skills?: MenuSkill[] | undefined;
  onWantSkills?: (() => void) | undefined;
  /** False while the organisation's part of `skills` is still loading. */
  skillsComplete?: boolean | undefined;
}

export const UPLOAD_HINT = "PDF, DOCX, XLSX or CSV · up to 25 MB";

/** Memoised: it keeps its rendering while a reply streams above it. */
export const Composer = memo(function Composer(props: ComposerProps) {
  const { draft, busy, attachment, textareaRef } = props;
  const uploading = attachment?.state === "uploading";

  const word = slashWord(draft);
  const [active, setActive] = useState(0);
  const [dismissedFor, setDismissedFor] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; draft: string } | null>(null);
  const lastWord = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (word !== lastWord.current) {
      if (word !== undefined && lastWord.current === undefined) props.onWantSkills?.();
      lastWord.current = word;
      setActive(0);
    }
  });

  const commands = word !== undefined && props.onCommand ? matchCommands(word) : [];
  const items: SlashItem[] =
    word === undefined
      ? []
      : [
          ...commands.map((command): SlashItem => ({ kind: "command", command })),
          ...skillMatches(props.skills ?? [], word)
            .filter((skill) => !commands.some((c) => c.name === skill.handle))
            .map((skill): SlashItem => ({ kind: "skill", skill })),
        ];
  const menuOpen = word !== undefined && items.length > 0 && dismissedFor !== draft;

  const runCommand = (name: string, argument: string) => {
    if (name === "help") {
      props.onDraftChange("/");
      return;
    }
    props.onDraftChange("");
    const reply = props.onCommand?.(name, argument);
    setNotice(reply === undefined ? null : { text: reply, draft: "" });
  };

  const pick = (item: SlashItem) => {
    if (item.kind === "skill") props.onDraftChange(`/${item.skill.handle} `);
    else if (item.command.argument) props.onDraftChange(`/${item.command.name} `);
    else runCommand(item.command.name, "");
    textareaRef.current?.focus();
  };

  const submit = () => {
    if (props.onCommand) {
      const strict = !(props.skills !== undefined && props.skillsComplete === false);
      const result = parseSlashInput(draft, props.skills, strict);
      if (result.type === "run") {
        runCommand(result.command, result.argument);
        return;
      }
      const text = slashNotice(result);
      if (text !== undefined) {
        setNotice({ text, draft });
        return;
      }
    }
    props.onSubmit();
  };

  // Focused when it opens (autoFocus alone leaves the caret before a draft given beforehand, such
  // as the map's "Ask Larkspur"): the caret goes after the draft.
  const focusAtOpen = useRef(props.autoFocus === true);
  useLayoutEffect(() => {
    const el = textareaRef.current;
    if (!el || !focusAtOpen.current) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [textareaRef]);

  useLayoutEffect(() => {
    const el = textareaRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [draft, textareaRef]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menuOpen) {
      const n = items.length;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setActive((a) => (a + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
        return;
      }
      const chosen = items[Math.min(active, n - 1)];
      if ((e.key === "Tab" || (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing)) && chosen) {
        e.preventDefault();
        pick(chosen);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setDismissedFor(draft);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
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
        submit();
      }}
    >
      {attachment && (
        <div className={`attachment ${attachment.state}`} role={attachment.state === "error" ? "alert" : undefined}>
          <span className="attachment-icon">
            <Icon name="document" />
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
              <Icon name="cross" size={14} />
            </button>
          )}
        </div>
      )}
      {menuOpen ? (
        <SlashMenu items={items} active={Math.min(active, items.length - 1)} onPick={pick} />
      ) : (
        notice !== null &&
        notice.draft === draft && (
          <p className="composer-notice" role="status">
            {notice.text}
          </p>
        )
      )}
      <textarea
        ref={textareaRef}
        aria-label="Message"
        placeholder="Message Larkspur…"
        rows={1}
        value={draft}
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
            <Icon name="checklist" size={15} /> Plan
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
});
