import { useEffect, useState } from "react";
import { Icon } from "../icons/Icon";

export const COPIED_MS = 1_500;

export function CopyReplyButton({ text, copiedMs = COPIED_MS }: { text: string; copiedMs?: number }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), copiedMs);
    return () => clearTimeout(t);
  }, [copied, copiedMs]);
  const copy = () => {
    navigator.clipboard?.writeText(text).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return (
    <button type="button" className="icon-button" title="Copy" aria-label={copied ? "Copied" : "Copy reply"} onClick={copy}>
      <Icon name={copied ? "check" : "copy"} size={15} />
    </button>
  );
}
