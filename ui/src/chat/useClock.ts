import { useEffect, useState } from "react";

export const CLOCK_TICK_MS = 1_000;

/** The current time, refreshed every tick while `active`; no timer runs otherwise. */
export function useClock(active: boolean, tickMs: number = CLOCK_TICK_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), tickMs);
    return () => clearInterval(t);
  }, [active, tickMs]);
  return now;
}
