import { useEffect } from "react";

/** Escape closes the view on top (a sheet, a picture). Taken in the capture phase and stopped
 * there, so that the views under it (the settings screen, the composer's stop) don't act on it too. */
export function useEscapeToClose(onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [onClose]);
}
