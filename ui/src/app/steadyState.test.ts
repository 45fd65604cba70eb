import type { ChatMessage } from "../transcript/transcript";
import { initialShellState, type ShellState } from "../state/shellState";
import { steadyState } from "./steadyState";

const reply = (content: string): ChatMessage => ({ id: "a1", role: "assistant", content, status: "streaming" });

describe("steady state", () => {
  const base: ShellState = { ...initialShellState(), transcript: { messages: [reply("Hel")], busy: true } };

  it("stays the previous value while only the messages change", () => {
    const next = { ...base, transcript: { ...base.transcript, messages: [reply("Hello")] } };
    expect(steadyState(base, next)).toBe(base);
    expect(steadyState(null, next)).toBe(next);
  });

  it.each<[string, (s: ShellState) => ShellState]>([
    ["busy", (s) => ({ ...s, transcript: { ...s.transcript, busy: false } })],
    ["todos", (s) => ({ ...s, transcript: { ...s.transcript, todos: [] } })],
    ["the draft", (s) => ({ ...s, draft: "x" })],
    ["the chat", (s) => ({ ...s, chatId: "c2", transcript: { ...s.transcript, messages: [] } })],
    ["the error", (s) => ({ ...s, error: "gone" })],
  ])("takes the new value when %s changes", (_, change) => {
    const next = change(base);
    expect(steadyState(base, next)).toBe(next);
  });
});
