import { fireEvent, render, screen, within } from "@testing-library/react";
import { MessageView } from "./MessageView";
import { EMPTY_TRANSCRIPT, transcriptReducer, type ChatMessage, type ToolRow, type TranscriptAction } from "../transcript/transcript";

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

describe("an approval card in a reply", () => {
  const cards = { backend: { openUrl: vi.fn(), openKob: vi.fn(), openWorkspaceLink: vi.fn() } };
  it.each([
    ["an action in an app with a logo", "email.send", "Gmail", "app-logo", "/app-logos/gmail.svg"],
    ["an action in an app known by its slug", "email.send", "google_sheets", "app-logo", "/app-logos/google_sheets.svg"],
    ["an action in an app without artwork", "invoice.send", "Harvest", "app-glyph", "H"],
  ])("heads %s with the app's tile at 30", (_n, kind, app, look, shows) => {
    const { container } = render(
      <MessageView
        m={reply({ status: "done", approval: { kind, text: "Go?", title: "Do it", app, account: "me", fields: [], body: "" } })}
        backend={backend}
        cards={cards}
      />,
    );
    const icon = container.querySelector(".approval-head .approval-shield > *") as HTMLElement;
    expect([icon.dataset["testid"], icon.style.width, icon.style.height]).toEqual([look, "30px", "30px"]);
    expect(look === "app-logo" ? icon.querySelector("img")?.getAttribute("src") : icon.textContent).toBe(shows);
    expect(container.querySelector(".approval-where")?.textContent).toBe(`${app} · me`);
  });

  it.each([
    ["an action without an app", "email.send", "", "icon-shield"],
    ["a plan, even with an app", "plan", "Gmail", "icon-checklist"],
  ])("heads %s with its icon", (_n, kind, app, icon) => {
    const { container } = render(
      <MessageView m={reply({ status: "done", approval: { kind, text: "Go?", title: "Do it", app, account: "", fields: [], body: "" } })} backend={backend} cards={cards} />,
    );
    expect(container.querySelector(".approval-shield > svg")?.classList.contains(icon)).toBe(true);
    expect(container.querySelector(".approval-shield .app-tile")).toBeNull();
  });
});

describe("the text of a turn that asks for approval", () => {
  const cards = { backend: { openUrl: vi.fn(), openKob: vi.fn(), openWorkspaceLink: vi.fn() } };
  const ev = (event: Record<string, unknown> & { type: string }): TranscriptAction => ({ type: "event", event });
  // Text streams in pieces of 12 characters, as the stand-in Hub sends it.
  const say = (text: string) => Array.from({ length: Math.ceil(text.length / 12) }, (_, i) => ev({ type: "token", text: text.slice(i * 12, i * 12 + 12) }));
  const ask = "I drafted the weekly update. Shall I send it?";
  const turn: TranscriptAction[] = [
    { type: "send", id: "1", text: "send the update" },
    ...say("Reading README.md: ok.\n\n"),
    ev({ type: "tool_start", call_id: "c1", tool: "app-action", inputs: {} }),
    ev({ type: "tool_end", call_id: "c1", tool: "app-action", ok: true, output: "Draft saved" }),
    ...say(`${ask}\n\n`),
    ev({ type: "approval", kind: "email.send", text: ask, title: "Send the weekly update", app: "Gmail", fields: [], body: "Hello" }),
    ...say("That is all for this turn."),
    ev({ type: "message_done", content: `Reading README.md: ok.\n\n${ask}\n\nThat is all for this turn.`, file_refs: [] }),
  ];

  it("keeps its paragraphs apart at every step and once done", () => {
    let s = EMPTY_TRANSCRIPT;
    const { container, rerender } = render(<div />);
    const seen: string[][] = [];
    for (const action of turn) {
      s = transcriptReducer(s, action);
      const m = s.messages[s.messages.length - 1] as ChatMessage;
      rerender(<MessageView m={m} backend={backend} cards={cards} />);
      const paragraphs = [...container.querySelectorAll(".msg.assistant > .markdown p")].map((p) => p.textContent ?? "");
      if (seen[seen.length - 1]?.join("|") !== paragraphs.join("|")) seen.push(paragraphs);
    }
    const last = seen[seen.length - 1];
    expect(last).toEqual(["Reading README.md: ok.", ask, "That is all for this turn."]);
    // No step ever shows two of them run together in one paragraph.
    expect(seen.flat().filter((p) => p.includes("?That") || p.includes("ok.I"))).toEqual([]);
  });
});

describe("hosted tool cards", () => {
  it.each([
    ["an app action in an app", { tool: "app-action", inputs: { app: "gmail" } }, "app-logo", "Acted in gmail"],
    ["an app action in an app without artwork", { tool: "app-action", inputs: { app: "Harvest" } }, "app-glyph", "Acted in Harvest"],
  ])("heads %s with the app's tile at 18", (_n, over, look, title) => {
    const { container } = render(<MessageView m={reply({ status: "done", tools: [row({ state: "done", ...over })] })} backend={backend} />);
    const tile = container.querySelector(".tool-icon > .app-tile") as HTMLElement;
    expect([tile.dataset["testid"], tile.style.width]).toEqual([look, "18px"]);
    expect(container.querySelector(".tool-title")?.textContent).toBe(title);
  });

  it.each([
    ["while it runs", { tool: "app-action", inputs: { app: "gmail" }, state: "running" as const }, ".spinner"],
    ["for another tool with an app input", { tool: "web-research", inputs: { app: "gmail" }, state: "done" as const }, "svg.icon-globe"],
  ])("shows no tile %s", (_n, over, shown) => {
    const { container } = render(<MessageView m={reply({ tools: [row(over)] })} backend={backend} />);
    expect(container.querySelector(".tool-icon .app-tile")).toBeNull();
    expect(container.querySelector(`.tool-icon ${shown}`)).not.toBeNull();
  });
});

describe("agent tool rows", () => {
  const agent = row({ kind: "agent", tool: "workspace", callId: "a1", state: "done", inputs: { question: "What changed?", empty: "" }, output: "All good" });
  const children = [
    row({ kind: "client", tool: "fs.read", parentId: "a1", state: "done", inputs: { path: "a.txt" }, callId: "c1" }),
    row({ tool: "web-research", parentId: "a1", state: "failed", runId: "r7", callId: "h1" }),
  ];

  it("draws its inputs before its child rows once unfolded, and its result after them", async () => {
    const { container } = render(<MessageView m={reply({ status: "done", tools: [agent, ...children] })} backend={backend} />);
    const parts = () =>
      [...container.querySelectorAll(".tool-call-inputs, .client-calls, .tool-call-runs, .tool-call-output")].map((e) => e.className);
    expect(parts()).toEqual(["client-calls", "tool-call-runs"]);
    fireEvent.click(screen.getByRole("button", { name: /workspace/ }));
    expect(parts()).toEqual(["tool-call-inputs", "client-calls", "tool-call-runs", "tool-call-output"]);
    expect([...container.querySelectorAll(".tool-call-inputs dt")].map((e) => e.textContent)).toEqual(["question"]);
    await screen.findByText(/upstream HTTP 502/);
  });

  it("keeps its child rows across a fold: a failed run's raw result is fetched once", async () => {
    const getToolRun = vi.fn(async () => ({ error: "boom" }));
    render(<MessageView m={reply({ status: "done", tools: [agent, ...children] })} backend={{ ...backend, getToolRun }} />);
    await screen.findByText("boom");
    const head = screen.getByRole("button", { name: /workspace/ });
    fireEvent.click(head);
    fireEvent.click(head);
    fireEvent.click(head);
    expect(await screen.findByText("boom")).toBeTruthy();
    expect(getToolRun).toHaveBeenCalledTimes(1);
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

  it("opens a screenshot in the window when its thumbnail is clicked, and closes it with Escape", () => {
    const images = [{ data: "iVBORw0KGgo=", mime: "image/png" as const, label: "Page top" }];
    const { container } = render(
      <MessageView m={reply({ status: "done", tools: [client({ tool: "browser.screenshot", state: "done", images })] })} backend={backend} />,
    );
    expect(container.querySelector(".client-call-shots a")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Page top" }));
    const viewer = screen.getByRole("dialog", { name: "Page top" });
    expect(within(viewer).getByRole("img", { name: "Page top" }).getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(document.activeElement).toBe(within(viewer).getByRole("button", { name: "Close" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Page top" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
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
