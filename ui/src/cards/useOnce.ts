import { useRef } from "react";

/** Wraps one-shot handlers so that a burst of clicks acts once, before the view has redrawn. */
export function useOnce(): (act: () => void) => () => void {
  const acted = useRef(false);
  return (act) => () => {
    if (acted.current) return;
    acted.current = true;
    act();
  };
}
