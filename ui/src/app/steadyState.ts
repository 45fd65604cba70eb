import type { ShellState } from "../state/shellState";

/**
 * The window's state as everything beside the message list sees it: the previous value as long as
 * nothing but the messages changed, so the views drawn from it keep their rendering while a reply
 * streams. Its `transcript.busy` and `transcript.todos` are current; its `transcript.messages` may be
 * older than the state's and must be read from the state itself.
 */
export function steadyState(prev: ShellState | null, next: ShellState): ShellState {
  if (prev === null || prev === next) return next;
  if (prev.transcript.busy !== next.transcript.busy || prev.transcript.todos !== next.transcript.todos) return next;
  for (const k of Object.keys(next) as (keyof ShellState)[]) {
    if (k !== "transcript" && prev[k] !== next[k]) return next;
  }
  return Object.keys(prev).length === Object.keys(next).length ? prev : next;
}
