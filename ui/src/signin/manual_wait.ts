// A stand-in clock for the sign-in poll: each wait stays pending until the test lets it pass.

import type { Wait } from "./signin";

export interface ManualWait {
  wait: Wait;
  /** The delays asked for so far, in milliseconds. */
  readonly asked: number[];
  /** How many waits are pending right now. */
  pending(): number;
  /** Lets every pending wait pass, then lets the promises that follow settle. */
  pass(): Promise<void>;
}

export function manualWait(): ManualWait {
  const asked: number[] = [];
  let waiting: ((passed: boolean) => void)[] = [];
  return {
    asked,
    wait(ms, signal) {
      asked.push(ms);
      return new Promise<boolean>((resolve) => {
        if (signal.aborted) return resolve(false);
        const entry = (passed: boolean) => {
          waiting = waiting.filter((w) => w !== entry);
          resolve(passed);
        };
        waiting.push(entry);
        signal.addEventListener("abort", () => entry(false));
      });
    },
    pending: () => waiting.length,
    async pass() {
      for (const w of [...waiting]) w(true);
      for (let i = 0; i < 10; i++) await Promise.resolve();
    },
  };
}
