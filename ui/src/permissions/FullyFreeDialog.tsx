import { useEffect, useRef } from "react";

export interface FullyFreeDialogProps {
  onConfirm: () => void;
  onCancel: () => void;
}

export function FullyFreeDialog({ onConfirm, onCancel }: FullyFreeDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const acted = useRef(false);
  useEffect(() => cancel.current?.focus(), []);
  // One answer per dialog, however fast the clicks.
  const once = (act: () => void) => () => {
    if (acted.current) return;
    acted.current = true;
    act();
  };
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="dialog free-confirm" role="alertdialog" aria-modal="true" aria-labelledby="free-title">
        <h2 id="free-title">Put this chat in Fully free?</h2>
        <p>
          Until you turn it off or leave the chat, the agent works without asking you: it changes files, runs commands
          outside the sandbox, anywhere on this computer, pushes to git and acts in your connected apps (sends e-mail,
          writes to your CRM).
        </p>
        <p>It's never remembered: the next chat starts as its folder says. The Larkspur server records each switch.</p>
        <div className="approval-actions">
          <button type="button" className="danger" onClick={once(onConfirm)}>
            Turn on Fully free
          </button>
          <button type="button" className="secondary" ref={cancel} onClick={once(onCancel)}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
