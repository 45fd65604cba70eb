import { render, screen } from "@testing-library/react";
import { MessageView } from "./MessageView";
import type { ChatMessage, ToolRow } from "./transcript";

const backend = {
  getToolRun: vi.fn(async () => ({ raw_result: { ok: 1 }, error: "upstream HTTP 502", http_status: 502 })),
  openFile: vi.fn(async () => undefined),
  workspaceReveal: vi.fn(async () => undefined),
  saveFileAs: vi.fn(async () => true),
};
const row = (over: Partial<ToolRow>): ToolRow => ({
  tool: "web-research",
  kind: "run",
  state: "running",
  inputs: {},
  startedAt: Date.now(),
  summary: null,
  parentId: null,
  ...over,
});
const reply = (over: Partial<ChatMessage>): ChatMessage => ({ id: "a-1", role: "assistant", content: "", status: "streaming", ...over });

describe("assistant message", () => {
  it("draws text and tool rows in the order they arrived", () => {
    const { container } = render(
      <MessageView
        m={reply({
          content: "Before After",
          tools: [row({ state: "done", durationS: 1.25 })],
          parts: [
            { kind: "text", text: "Before" },
            { kind: "tool", index: 0 },
            { kind: "text", text: "After" },
          ],
          status: "done",
        })}
        backend={backend}
      />,
    );
    const order = [...container.querySelectorAll(".markdown, .tool-card")].map((e) => e.textContent);
    expect(order[0]).toBe("Before");
    expect(order[1]).toContain("Searched the web");
    expect(order[1]).toContain("1.3s");
    expect(order[2]).toBe("After");
  });

  it.each<[string, Partial<ChatMessage>, boolean]>([
    ["no content yet", {}, true],
    ["a running tool", { tools: [row({})], parts: [{ kind: "tool", index: 0 }] }, false],
    ["text as the last part", { content: "x", parts: [{ kind: "text", text: "x" }] }, false],
    ["a finished tool last", { content: "x", tools: [row({ state: "done" })], parts: [{ kind: "text", text: "x" }, { kind: "tool", index: 0 }] }, true],
  ])("thinking dots with %s: %s", (_n, over, dots) => {
    render(<MessageView m={reply(over)} backend={backend} />);
    expect(screen.queryByLabelText("Thinking") !== null).toBe(dots);
  });

  it.each<[string, Partial<ChatMessage>, string, string]>([
    ["interrupted", { status: "interrupted", content: "half", error: "cut" }, "Interrupted: cut", "Regenerate"],
    ["failed", { status: "error", error: "boom", retryable: true }, "boom", "Retry"],
  ])("an %s reply shows its end state and the retry button", (_n, over, alert, button) => {
    render(<MessageView m={reply(over)} backend={backend} onRetry={() => undefined} />);
    expect(screen.getByRole("alert").textContent).toBe(alert);
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
  });

  it("shows the reconnecting line, the stop line and the model chip", () => {
    const { rerender } = render(<MessageView m={reply({ reconnecting: true })} backend={backend} />);
    expect(screen.getByText("Connection lost. Reconnecting to the reply…")).toBeTruthy();
    rerender(
      <MessageView
        m={reply({ status: "done", content: "ok", stopped: true, model: { tier: "strong", reason: "", model: "org/big-1", note: "quota" } })}
        backend={backend}
      />,
    );
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.getByText("strong · big-1").getAttribute("title")).toBe("The strong model isn't available: quota");
  });

  it("stacks the plan first, then the text, then the approval card", () => {
    const { container } = render(
      <MessageView
        m={reply({
          status: "done",
          content: "Here is what I will do.",
          plan: { planId: "p1", title: "Tidy up", steps: [{ title: "Sort", status: "pending" }] },
          approval: { kind: "send", text: "Send it?", title: "Send the mail", app: "", account: "", fields: [], body: "" },
        })}
        backend={backend}
        cards={{ backend: { openUrl: vi.fn(), openKob: vi.fn(), openWorkspaceLink: vi.fn() } }}
      />,
    );
    const order = [...container.querySelectorAll(".plan-card, .markdown, .approval-card")].map((e) => e.className.split(" ")[0]);
    expect(order).toEqual(["plan-card", "markdown", "approval-card"]);
  });

  it("fetches the raw result of a failed hosted run and does not repeat its HTTP status", async () => {
    render(<MessageView m={reply({ tools: [row({ state: "failed", runId: "r1", kickoffId: "k9" })] })} backend={backend} />);
    const alert = await screen.findByText(/upstream HTTP 502/);
    expect(alert.textContent).toBe("upstream HTTP 502 · kickoff k9");
    expect(backend.getToolRun).toHaveBeenCalledWith("r1");
  });
});

describe("client call rows", () => {
  const client = (over: Partial<ToolRow>) => row({ kind: "client", tool: "cmd.run", label: "Run npm test", ...over });

  it("shows the last 12 lines while running and folds the output when done", () => {
    const output = Array.from({ length: 15 }, (_, i) => `line ${i}`).join("\n") + "\n";
    const { container, rerender } = render(<MessageView m={reply({ tools: [client({ output })] })} backend={backend} />);
    expect(container.querySelector("pre.client-call-output")?.textContent).toBe(
      Array.from({ length: 12 }, (_, i) => `line ${i + 3}`).join("\n"),
    );
    rerender(<MessageView m={reply({ status: "done", tools: [client({ output, state: "done", summary: "exit 0" })] })} backend={backend} />);
    expect(container.querySelector("details.client-call-output-folded summary")?.textContent).toBe("Output");
    expect(screen.getByText("exit 0")).toBeTruthy();
  });

  it("shows a refused call's error instead of its summary", () => {
    render(<MessageView m={reply({ tools: [client({ state: "failed", error: "Refused: secret file", summary: "x" })] })} backend={backend} />);
    expect(screen.getByText("Refused: secret file")).toBeTruthy();
    expect(screen.queryByText("x")).toBeNull();
  });
});

describe("user message", () => {
  it("is plain text with its file chips", () => {
    const { container } = render(
      <MessageView m={{ id: "u-1", role: "user", content: "**not bold** <b>x</b>", files: ["a.pdf"] }} backend={backend} />,
    );
    expect(container.querySelector(".bubble")?.textContent).toBe("**not bold** <b>x</b>");
    expect(container.querySelector(".file-chip")?.textContent).toContain("a.pdf");
  });
});
