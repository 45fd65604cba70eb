import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Icon, type ChatIconName } from "../icons/Icon";

export interface PopupMenuProps {
  /** The class of the whole control (it places the list under its button). */
  className: string;
  /** The button's accessible name and tooltip. */
  label: string;
  title: string;
  icon: ChatIconName;
  listClassName: string;
  listLabel?: string;
  /** The menu's rows; `close` closes the menu (after a row acted). */
  children: (close: () => void) => ReactNode;
}

/**
 * An icon button that opens a menu under it. Opening focuses the first row; the arrow keys move
 * between the rows; Escape closes it, back on the button; focus leaving it closes it too.
 */
export function PopupMenu(props: PopupMenuProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const rows = () => [...(list.current?.querySelectorAll<HTMLElement>("[role^=menuitem]:not(:disabled)") ?? [])];
  useEffect(() => {
    if (open) rows()[0]?.focus();
  }, [open]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!open) return;
    if (e.key === "Escape") {
      e.preventDefault();
      setOpen(false);
      button.current?.focus();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = rows();
    const at = all.indexOf(document.activeElement as HTMLElement);
    all[(at + (e.key === "ArrowDown" ? 1 : all.length - 1)) % all.length]?.focus();
  };
  return (
    <div
      className={props.className}
      onKeyDown={onKeyDown}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        className="icon-button"
        aria-label={props.label}
        aria-haspopup="menu"
        aria-expanded={open}
        title={props.title}
        onClick={() => setOpen(!open)}
      >
        <Icon name={props.icon} />
      </button>
      {open && (
        <div ref={list} className={props.listClassName} role="menu" aria-label={props.listLabel}>
          {props.children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}
