import "./canvas.css";

import type { ReactNode } from "react";
import { FormError } from "../widgets/FormError";
import { Icon } from "../icons/Icon";

export interface CanvasShellProps {
  /** The panel's name for assistive technology. */
  label: string;
  title: string;
  /** The title's tooltip: the full name or address behind a shortened title. */
  tip: string;
  /** The header's buttons between the title and Close. */
  actions: ReactNode;
  closeLabel: string;
  onClose: () => void;
  error: string | null;
  children?: ReactNode;
}

/** The frame the canvas panels share: a header with the title, its buttons and Close, then any error. */
export function CanvasShell({ label, title, tip, actions, closeLabel, onClose, error, children }: CanvasShellProps) {
  return (
    <aside className="canvas-panel" aria-label={label}>
      <header className="canvas-head">
        <strong title={tip}>{title}</strong>
        {actions}
        <button type="button" className="icon-button" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      <FormError text={error} className="canvas-error" />
      {children}
    </aside>
  );
}

/** A header button that shows the page in the user's browser. */
export function OpenInBrowserButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="icon-button" aria-label="Open in browser" title="Open in browser" onClick={onClick}>
      <Icon name="external" size={15} />
    </button>
  );
}

/** A header button that loads the page again. */
export function ReloadButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="icon-button" aria-label="Reload" title="Reload" onClick={onClick}>
      <Icon name="refresh" size={15} />
    </button>
  );
}
