// A stand-in for the native side: records every call and answers from a table of handlers.

import type { Channel, Native } from "./native";

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>, fake: FakeNative) => unknown;

export class FakeNative implements Native {
  readonly calls: FakeCall[] = [];
  readonly channels = new Map<number, Channel<unknown>>();
  readonly closed = new Set<number>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private nextChannel = 1;

  constructor(private readonly answers: Record<string, Answer> = {}) {}

  async invoke(cmd: string, args: object): Promise<unknown> {
    const record = args as Record<string, unknown>;
    this.calls.push({ cmd, args: record });
    const answer = this.answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return await answer(record, this);
  }

  channel<T>(onMessage: (message: T) => void): Channel<T> {
    const id = this.nextChannel++;
    const channel: Channel<T> = {
      arg: { __larkspurChannel: id },
      close: () => this.closed.add(id),
      onMessage: (m: T) => {
        if (!this.closed.has(id)) onMessage(m);
      },
    };
    this.channels.set(id, channel as Channel<unknown>);
    return channel;
  }

  /** Sends a message to the channel passed under `key` of the arguments. */
  send(args: Record<string, unknown>, key: string, message: unknown): void {
    const arg = args[key] as { __larkspurChannel: number } | undefined;
    if (!arg) throw new Error(`no channel under ${key}`);
    this.channels.get(arg.__larkspurChannel)?.onMessage(message);
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}
