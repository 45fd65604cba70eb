// Why the ways out of a chat are closed while its reply runs. A turn's events are dropped once its chat
// is no longer the open one, so a chat left mid-reply would never run or answer the client call its
// turn asks for next, and the Hub would wait on it. Every way out (the sidebar, the top bar's New chat,
// the map's "Ask Larkspur", an activity item's chat, the chat commands) waits, and says this.

export const REPLY_RUNNING = "A reply is still running: stop it, or wait for it to finish.";

/** The reason a way out of the chat is closed now, or null when it is open. */
export function leaveWaits(busy: boolean): string | null {
  return busy ? REPLY_RUNNING : null;
}
