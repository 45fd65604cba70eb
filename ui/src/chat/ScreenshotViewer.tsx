import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../icons/Icon";
import { useEscapeToClose } from "../widgets/useEscapeToClose";
import type { ScreenshotImage } from "../transcript/transcript";

export interface ScreenshotViewerProps {
  image: ScreenshotImage;
  onClose: () => void;
}

/** A screenshot at full size over the window. The web view opens no new window for a `data:` address,
 * so the picture is shown here instead; Escape, the close button or a click beside it closes it. */
export function ScreenshotViewer({ image, onClose }: ScreenshotViewerProps) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  useEscapeToClose(onClose);
  const label = image.label || "Screenshot";
  // On the page's body, so no box of the chat can clip it or shift its fixed position.
  return createPortal(
    <div className="dialog-backdrop" role="presentation" onClick={onClose}>
      <figure className="shot-viewer" role="dialog" aria-modal="true" aria-label={label} onClick={(e) => e.stopPropagation()}>
        <img src={`data:${image.mime};base64,${image.data}`} alt={image.label || "screenshot"} />
        <figcaption>
          <span>{label}</span>
          <button type="button" className="icon-button" ref={close} aria-label="Close" title="Close (Esc)" onClick={onClose}>
            <Icon name="cross" size={15} />
          </button>
        </figcaption>
      </figure>
    </div>,
    document.body,
  );
}
