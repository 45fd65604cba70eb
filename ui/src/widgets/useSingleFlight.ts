import { useRef } from "react";

/**
 * Runs one piece of work at a time: a call while the last one still runs does nothing, so a burst of
 * clicks on a button acts once even before the view has redrawn it disabled.
 */
export function useSingleFlight(): (work: () => Promise<unknown>) => Promise<void> {
  const running = useRef(false);
  return async (work) => {
    if (running.current) return;
    running.current = true;
    try {
      await work();
    } finally {
      running.current = false;
    }
  };
}
