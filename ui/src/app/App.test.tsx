import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { EVENTS } from "../ipc/commands";
import { App } from "./App";
import { fakeChat, settle } from "../testing/fakeChatBackend";
import { readKey, setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";

beforeEach(() => setStorage(memoryStorage()));
afterAll(() => setStorage(undefined));

describe("the window", () => {
  it("starts signed in, sends a message, streams a highlighted reply and stops it", async () => {
    const f = fakeChat();
    f.hub["listSessions"] = () => [{ id: "c0", title: "Earlier", updated_at: new Date().toISOString() }];
    render(<App backend={f.backend} />);
    expect(await screen.findByRole("button", { name: "Earlier" })).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Show code" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    const turn = f.turns[0];
    expect(turn?.body["text"]).toBe("Show code");
    act(() => turn?.emit({ type: "token", text: "Here:\n\n```python\ndef f():\n    return 1\n```\n" }));
    await waitFor(() => expect(document.querySelector("pre code.hljs .hljs-keyword")?.textContent).toBe("def"));
    expect(screen.getByRole("button", { name: "+ New chat" })).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await act(() => settle());
    expect(f.hubCalls).toContain("stopTurn");
    act(() => {
      turn?.emit({ type: "message_done", content: "Here:", file_refs: [], stopped: true });
      turn?.end();
    });
    await act(() => settle());
    expect(await screen.findByText("Stopped")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
  });

  it("keeps the top bar's toggles and the composer on the current state while a reply streams", async () => {
    const f = fakeChat();
    render(<App backend={f.backend} />);
    fireEvent.change(await screen.findByLabelText("Message"), { target: { value: "Go" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    const turn = f.turns[0];
    for (const text of ["One ", "two ", "three"]) {
      act(() => turn?.emit({ type: "token", text }));
      await act(() => settle());
    }
    const metrics = () => screen.queryByRole("region", { name: "Turn metrics" });
    fireEvent.click(screen.getByRole("button", { name: "Debug" }));
    expect(metrics()).toBeTruthy();
    act(() => turn?.emit({ type: "token", text: " four" }));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Debug" }));
    expect(metrics()).toBeNull();

    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Next" } });
    act(() => {
      turn?.emit({ type: "message_done", content: "One two three four", file_refs: [] });
      turn?.end();
    });
    await act(() => settle());
    expect(await screen.findByText("One two three four")).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText("Message"), { key: "Enter" });
    await act(() => settle());
    expect(f.turns[1]?.body["text"]).toBe("Next");
  });

  it("shows the offline banner and sends the kept draft again from it", async () => {
    const f = fakeChat();
    render(<App backend={f.backend} />);
    const box = await screen.findByLabelText("Message");
    fireEvent.change(box, { target: { value: "still there?" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    act(() => f.turns[0]?.fail("unreachable: connection refused"));
    await act(() => settle());
    expect((await screen.findByText("Can't reach the Larkspur server. Your message is kept.")).closest("[role=alert]")).toBeTruthy();
    expect((screen.getByLabelText("Message") as HTMLTextAreaElement).value).toBe("still there?");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(() => settle());
    expect(f.turns[1]?.body["text"]).toBe("still there?");
  });

  it("shows the drop overlay and attaches only the first dropped file", async () => {
    const f = fakeChat();
    render(<App backend={f.backend} />);
    await screen.findByLabelText("Message");
    act(() => f.native.emit(EVENTS.fileDrop, { type: "over" }));
    expect(screen.getByText("Drop a file to ask about it")).toBeTruthy();
    expect(screen.getAllByText("PDF, DOCX, XLSX or CSV · up to 25 MB").length).toBeGreaterThan(1);
    act(() => f.native.emit(EVENTS.fileDrop, { type: "drop", paths: ["/tmp/image.png", "/tmp/b.pdf"] }));
    await act(() => settle());
    expect(screen.queryByText("Drop a file to ask about it")).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain(
      "image.png: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text.",
    );
    expect(f.native.names()).not.toContain("upload_file");
  });

  it("opens a web page the reply saves in the canvas, and lists the chat's files from the top bar", async () => {
    const f = fakeChat();
    f.answers["page_url"] = () => "larkspur-page://localhost/p1-1";
    f.hub["listFiles"] = () => [{ file_id: "o1", name: "dash.html", mime: "text/html", size: 10, kind: "output" }];
    render(<App backend={f.backend} />);
    fireEvent.change(await screen.findByLabelText("Message"), { target: { value: "a dashboard" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    act(() => f.turns[0]?.emit({ type: "file_saved", file_id: "o1", name: "dash.html", mime: "text/html" }));
    await act(() => settle());
    const canvas = screen.getByRole("complementary", { name: "Canvas" });
    expect(canvas.querySelector("iframe")?.getAttribute("src")).toBe("larkspur-page://localhost/p1-1");
    expect(document.querySelector(".layout")?.classList.contains("with-canvas")).toBe(true);
    // The reply's card stays under it.
    expect(screen.getByRole("button", { name: "Show dash.html" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Files" }));
    await act(() => settle());
    expect(screen.queryByRole("complementary", { name: "Canvas" })).toBeNull();
    const panel = screen.getByRole("complementary", { name: "Files" });
    expect(panel.textContent).toContain("dash.html");
    expect(screen.getByRole("button", { name: "Files" }).getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector(".layout")?.classList.contains("with-files")).toBe(true);
  });

  // Its tooltip wrote the shortcut with ⌘, a key this system's keyboards don't have: Ctrl works, and so
  // does the Meta key.
  it("toggles the sidebar with Ctrl+\\ or Meta+\\, writes the shortcut with Ctrl and remembers the choice", async () => {
    const f = fakeChat();
    render(<App backend={f.backend} />);
    await screen.findByRole("button", { name: "+ New chat" });
    // Every text the window shows, its tooltips and names included.
    const shown = () =>
      [document.body.textContent ?? "", ...[...document.querySelectorAll("[title], [aria-label], [placeholder]")].flatMap((e) =>
        ["title", "aria-label", "placeholder"].map((a) => e.getAttribute(a) ?? ""),
      )].filter((t) => /[⌘⌥⌃⇧]/.test(t));
    expect(screen.getByRole("button", { name: "Hide sidebar" }).getAttribute("title")).toBe("Hide sidebar (Ctrl+\\)");
    expect(shown()).toEqual([]);
    fireEvent.keyDown(window, { key: "\\", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("button", { name: "+ New chat" })).toBeNull());
    const toggle = screen.getByRole("button", { name: "Show sidebar" });
    expect([toggle.getAttribute("aria-pressed"), toggle.getAttribute("title")]).toEqual(["true", "Show sidebar (Ctrl+\\)"]);
    expect(readKey("larkspur.sidebar")).toBe("collapsed");
    expect(shown()).toEqual([]);
    fireEvent.keyDown(window, { key: "\\", metaKey: true });
    expect(await screen.findByRole("button", { name: "+ New chat" })).toBeTruthy();
    expect(readKey("larkspur.sidebar")).toBe("open");
  });

  it("listens for connect links while the view lives, and stops when it goes", async () => {
    const f = fakeChat();
    let taken = 0;
    f.answers["take_connect_link"] = () => void (taken += 1);
    const { unmount } = render(<App backend={f.backend} />);
    await screen.findByLabelText("Message");
    await act(() => settle());
    expect(taken).toBe(1);
    act(() => f.native.emit(EVENTS.connectLink, null));
    await act(() => settle());
    expect(taken).toBe(2);
    unmount();
    f.native.emit(EVENTS.connectLink, null);
    await settle();
    expect(taken).toBe(2);
  });

  it("undoes a connect-link listener whose registration finishes after the view went", async () => {
    const f = fakeChat();
    f.answers["take_connect_link"] = () => null;
    let registered: (stop: () => void) => void = () => undefined;
    const stop = vi.fn();
    const backend = { ...f.backend, onConnectLink: () => new Promise<() => void>((r) => (registered = r)) };
    const { unmount } = render(<App backend={backend as unknown as typeof f.backend} />);
    await screen.findByLabelText("Message");
    unmount();
    registered(stop);
    await settle();
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
