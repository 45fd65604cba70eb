import { fireEvent, render, screen } from "@testing-library/react";
import { ChatView, type ChatViewProps } from "./ChatView";
import type { ChatMessage } from "../transcript/transcript";

function props(over: Partial<ChatViewProps> = {}): ChatViewProps {
  return {
    messages: [],
    busy: false,
    draft: "",
    onDraftChange: vi.fn(),
    attachment: null,
    onAttach: vi.fn(),
    onSend: vi.fn(),
    onRetry: vi.fn(),
    onStop: vi.fn(),
    stopping: false,
    plan: false,
    onPlanChange: vi.fn(),
    tier: "auto",
    onTierChange: vi.fn(),
    workspaceId: null,
    onLinkError: vi.fn(),
    assistant: null,
    backend: {
      openKob: vi.fn(async () => undefined),
      openUrl: vi.fn(async () => undefined),
      openWorkspaceLink: vi.fn(async () => undefined),
      getToolRun: vi.fn(async () => ({})),
      openFile: vi.fn(async () => undefined),
      workspaceReveal: vi.fn(async () => undefined),
      saveFileAs: vi.fn(async () => true),
    },
    ...over,
  };
}

const done = (id: string, over: Partial<ChatMessage> = {}): ChatMessage => ({ id, role: "assistant", content: "ok", status: "done", ...over });

describe("composer", () => {
  it("sends the trimmed draft with Enter and keeps Shift+Enter for a new line", () => {
    const p = props({ draft: "  hello  " });
    render(<ChatView {...p} />);
    const box = screen.getByLabelText("Message");
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(p.onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: "Enter" });
    expect(p.onSend).toHaveBeenCalledWith("hello");
    expect(p.onDraftChange).toHaveBeenCalledWith("");
  });

  it.each<[string, Partial<ChatViewProps>]>([
    ["a blank draft", { draft: "   " }],
    ["an upload in progress", { draft: "hi", attachment: { state: "uploading", name: "a.pdf", progress: 0.3 } }],
  ])("does not send %s", (_n, over) => {
    const p = props(over);
    render(<ChatView {...p} />);
    fireEvent.keyDown(screen.getByLabelText("Message"), { key: "Enter" });
    expect(p.onSend).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("offers Stop while a reply runs; Escape stops it; the attach button waits", () => {
    const p = props({ busy: true, messages: [done("a-1", { status: "streaming" })] });
    render(<ChatView {...p} />);
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    fireEvent.keyDown(screen.getByLabelText("Message"), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(p.onStop).toHaveBeenCalledTimes(2);
    expect((screen.getByRole("button", { name: "Attach a file" }) as HTMLButtonElement).disabled).toBe(true);
  });

  // "Ask Larkspur" on the map opens a new chat with a draft: the caret stood before it.
  it("opens a new chat's composer focused with the caret after a pre-filled draft", () => {
    const draft = 'About the automation "Weekly digest": ';
    render(<ChatView {...props({ draft })} />);
    const box = screen.getByLabelText("Message") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    expect([box.selectionStart, box.selectionEnd]).toEqual([draft.length, draft.length]);
  });

  it("shows a ready attachment's size and picks the model tier", () => {
    const p = props({ attachment: { state: "ready", name: "r.pdf", progress: 1, chars: 1200 } });
    render(<ChatView {...p} />);
    expect(screen.getByText(`${(1200).toLocaleString()} characters · ready`)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Model"), { target: { value: "strong" } });
    expect(p.onTierChange).toHaveBeenCalledWith("strong");
    fireEvent.click(screen.getByRole("button", { name: "Plan" }));
    expect(p.onPlanChange).toHaveBeenCalledWith(true);
  });
});

describe("chat view", () => {
  it("greets an empty chat with the brand mark and starters that fill the message box", () => {
    const p = props();
    const { container } = render(<ChatView {...p} />);
    expect(screen.getByRole("heading", { name: "How can I help you today?" })).toBeTruthy();
    expect(container.querySelector(".hero svg.brand-mark")?.getAttribute("width")).toBe("30");
    fireEvent.click(screen.getByRole("button", { name: "Draft an email" }));
    expect(p.onDraftChange).toHaveBeenCalledWith("Draft a short email asking to move Thursday's meeting to Friday.");
  });

  it.each<[string, ChatMessage, boolean, boolean]>([
    ["a retryable failure", done("a-2", { status: "error", retryable: true, content: "" }), false, true],
    ["a failure without retry", done("a-2", { status: "error", retryable: false, content: "" }), false, false],
    ["an interrupted reply while another runs", done("a-2", { status: "interrupted" }), true, false],
    ["an interrupted reply", done("a-2", { status: "interrupted" }), false, true],
  ])("offers retry only on the last message: %s", (_n, lastMessage, busy, offered) => {
    render(<ChatView {...props({ busy, messages: [done("a-1", { status: "interrupted" }), lastMessage] })} />);
    expect(screen.queryAllByRole("button", { name: /Retry|Regenerate/ })).toHaveLength(offered ? 1 : 0);
  });

  it("routes links through the chat and reports a link that needs a folder", async () => {
    const p = props({ messages: [done("a-1", { content: "[report](report.html) [js](javascript:alert(1))" })] });
    render(<ChatView {...p} />);
    fireEvent.click(screen.getByText("js"));
    fireEvent.click(screen.getByText("report"));
    await new Promise((r) => setTimeout(r, 0));
    expect(p.onLinkError).toHaveBeenCalledWith("Couldn't open report.html: open the chat's folder first.");
    expect(p.onLinkError).toHaveBeenCalledTimes(1);
    expect(p.backend.openUrl).not.toHaveBeenCalled();
  });
});
