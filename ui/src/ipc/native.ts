// The native side as the bridge sees it: one call path for commands, channels for streamed
// messages, and events sent to the window. `webkitNative` is the real one; tests pass a fake.

import type { ChannelArg, CommandArgs, CommandName, ShellCommandArgs, ShellCommandName } from "./commands";

export interface Channel<T> {
  readonly arg: ChannelArg;
  /** Stops delivery; later messages for this channel are dropped. */
  close(): void;
  /** Used by tests' fakes to stand in for the native side. */
  readonly onMessage: (message: T) => void;
}

export interface Native {
  invoke(cmd: CommandName | ShellCommandName, args: object): Promise<unknown>;
  channel<T>(onMessage: (message: T) => void): Channel<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export type InvokeArgs<C> = C extends CommandName
  ? CommandArgs[C]
  : C extends ShellCommandName
    ? ShellCommandArgs[C]
    : never;

/**
 * A channel message as the native side writes it: [channel, message], or [channel, text, 1] for a
 * message it hands over as JSON text, since the engine would refuse or misread its literal in the
 * script (a member named "__proto__", deep nesting).
 */
export type ChannelEntry = readonly [number, unknown] | readonly [number, string, 1];

/** The hooks the native side calls in the page: channel batches and window events. */
export interface ShellHooks {
  channel(batch: ReadonlyArray<ChannelEntry>): void;
  event(name: string, payload: unknown): void;
}

interface CallMessage {
  larkspur: "call";
  id: number;
  cmd: string;
  args: object;
}

interface AnswerMessage {
  larkspur: "answer";
  id: number;
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

function isAnswer(data: unknown): data is AnswerMessage {
  return (
    typeof data === "object" &&
    data !== null &&
    (data as { larkspur?: unknown }).larkspur === "answer" &&
    typeof (data as { id?: unknown }).id === "number"
  );
}

/**
 * The transport of the window "main". The native message handler lives in an isolated script
 * world of the top frame only; the page talks to it with window messages, which frames cannot
 * forge because the receiver checks that the sender is this very window.
 */
export function webkitNative(win: Window & { __larkspurShell?: ShellHooks } = window): Native {
  let nextCall = 1;
  let nextChannel = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const channels = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  win.addEventListener("message", (event: MessageEvent) => {
    if (event.source !== win || !isAnswer(event.data)) return;
    const call = pending.get(event.data.id);
    if (!call) return;
    pending.delete(event.data.id);
    if (event.data.ok) call.resolve(event.data.value ?? null);
    else call.reject(event.data.error);
  });

  // One delivery that fails (its handler, or a message's text) is reported and costs no other.
  const deliverAlone = (deliver: () => void) => {
    try {
      deliver();
    } catch (e) {
      if (typeof win.reportError === "function") win.reportError(e);
    }
  };

  win.__larkspurShell = {
    channel(batch) {
      for (const entry of batch) {
        const deliver = channels.get(entry[0]);
        if (deliver) deliverAlone(() => deliver(entry.length === 3 ? JSON.parse(entry[1]) : entry[1]));
      }
    },
    event(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) deliverAlone(() => handler(payload));
    },
  };

  return {
    invoke(cmd, args) {
      const id = nextCall++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        const message: CallMessage = { larkspur: "call", id, cmd, args };
        win.postMessage(message, win.location.origin);
      });
    },
    channel<T>(onMessage: (message: T) => void): Channel<T> {
      const id = nextChannel++;
      const deliver = onMessage as (message: unknown) => void;
      channels.set(id, deliver);
      return { arg: { __larkspurChannel: id }, close: () => channels.delete(id), onMessage };
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
}
