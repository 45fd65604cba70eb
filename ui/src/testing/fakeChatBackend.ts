// A bridge for tests of the shell and the turn flow: the real bridge over a fake native side, with the
// Hub's REST operations answered from a small in-memory Hub. Each send_turn stays open until the test
// ends it, so events can be streamed in between.

import { createBackend } from "../ipc/backend";
import { FakeNative } from "../ipc/fake_native";
import type { ChatBackend } from "../ipc/chatBackend";

export interface OpenTurn {
  cmd: "send_turn" | "attach_turn";
  args: Record<string, unknown>;
  body: Record<string, unknown>;
  emit(event: Record<string, unknown>): void;
  end(): void;
  fail(error: unknown): void;
}

type HubAnswer = (...args: unknown[]) => unknown;

export interface FakeChat {
  backend: ChatBackend;
  native: FakeNative;
  turns: OpenTurn[];
  hubCalls: string[];
  hub: Record<string, HubAnswer>;
  /** Native commands answered by the test: name to handler. */
  answers: Record<string, (args: Record<string, unknown>) => unknown>;
}

export function fakeChat(): FakeChat {
  const turns: OpenTurn[] = [];
  const hubCalls: string[] = [];
  const answers: FakeChat["answers"] = {
    load_settings: () => ({ hub_url: "http://127.0.0.1:9", has_token: true }),
    workspaces_recent: () => [],
    workspace_instructions: () => null,
    permissions_get: () => ({ mode: "ask", sandbox: false }),
    launch_mark: () => null,
  };
  const openTurn = (cmd: OpenTurn["cmd"]) => (args: Record<string, unknown>, fake: FakeNative) =>
    new Promise((resolve, reject) => {
      turns.push({
        cmd,
        args,
        body: (args["body"] ?? {}) as Record<string, unknown>,
        emit: (event) => fake.send(args, "onEvent", event),
        end: () => resolve(null),
        fail: reject,
      });
    });
  const native = new FakeNative(
    new Proxy(
      {},
      {
        get: (_t, cmd: string) => {
          if (cmd === "send_turn" || cmd === "attach_turn") return openTurn(cmd);
          const a = answers[cmd];
          return a ? (args: Record<string, unknown>) => a(args) : undefined;
        },
      },
    ),
  );
  const hub: Record<string, HubAnswer> = {
    me: () => ({ permission_modes: ["ask", "accept_edits", "workspace"], skills: { local: false } }),
    consent: () => ({ accepted: true }),
    createSession: () => "c1",
    listSessions: () => [],
    getSession: () => ({ messages: [] }),
    getToolRun: () => ({}),
    deleteSession: () => null,
    stopTurn: () => null,
    setSessionWorkspace: () => null,
    setSessionPermissions: () => null,
    listFiles: () => [],
  };
  const hubOps = new Proxy(
    {},
    {
      get: (_t, name: string) => async (...args: unknown[]) => {
        hubCalls.push(name);
        const h = hub[name];
        if (!h) throw { message: `no Hub operation ${name}` };
        return await h(...args);
      },
    },
  ) as Record<string, unknown>;
  const bridge = createBackend(native);
  const backend = { ...bridge } as Record<string, unknown>;
  for (const name of Object.keys(hub)) backend[name] = hubOps[name];
  return { backend: backend as unknown as ChatBackend, native, turns, hubCalls, hub, answers };
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 40): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
