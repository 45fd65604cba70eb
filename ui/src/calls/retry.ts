// Posting to the Hub while it can't be reached: tries again with pauses doubling up to a ceiling, for as
// long as the next try would still start inside the window.

import { errorText } from "../json";

export interface RetryTiming {
  /** Counted from the first try's start. */
  windowMs: number;
  firstPauseMs: number;
  longestPauseMs: number;
}

export const POST_RETRY: RetryTiming = { windowMs: 60_000, firstPauseMs: 1_000, longestPauseMs: 10_000 };

export type Tried<T> =
  | { ok: true; value: T; repeated: boolean }
  | { ok: false; error: unknown; repeated: boolean };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs `attempt` under the retry rule; only failures whose text begins "unreachable" are tried again. */
export async function tryWhileUnreachable<T>(
  attempt: () => Promise<T>,
  timing: RetryTiming = POST_RETRY,
  now: () => number = Date.now,
): Promise<Tried<T>> {
  const deadline = now() + timing.windowMs;
  let pause = timing.firstPauseMs;
  let repeated = false;
  for (;;) {
    try {
      return { ok: true, value: await attempt(), repeated };
    } catch (error) {
      if (!errorText(error).startsWith("unreachable") || now() + pause > deadline) {
        return { ok: false, error, repeated };
      }
    }
    await sleep(pause);
    pause = Math.min(pause * 2, timing.longestPauseMs);
    repeated = true;
  }
}
