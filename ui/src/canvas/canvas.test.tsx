import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import { CanvasPanel } from "./CanvasPanel";
import { PagePanel } from "./PagePanel";
import { PreviewPanel, previewTitle } from "./PreviewPanel";

const frame = () => document.querySelector("iframe");

describe("the canvas", () => {
  const file = { file_id: "f1", name: "dashboard.html", mime: "text/html" };

  it("shows the chat file's page in a frame with no same-origin access", async () => {
    const b = { pageUrl: vi.fn(async () => "larkspur-page://localhost/p1-1"), openFile: vi.fn(), saveFileAs: vi.fn(async () => false) };
    render(<CanvasPanel file={file} backend={b} onClose={() => undefined} />);
    expect(screen.getByText("Opening the page…")).toBeTruthy();
    await act(() => settle());
    expect(frame()?.getAttribute("src")).toBe("larkspur-page://localhost/p1-1");
    expect(frame()?.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-popups allow-modals");
    expect(frame()?.getAttribute("title")).toBe("dashboard.html");
    fireEvent.click(screen.getByRole("button", { name: "Save as…" }));
    await act(() => settle());
    expect(b.saveFileAs).toHaveBeenCalledWith("f1", "dashboard.html");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failure instead of a frame", async () => {
    const b = { pageUrl: vi.fn(async () => Promise.reject("too_large")), openFile: vi.fn(), saveFileAs: vi.fn() };
    render(<CanvasPanel file={file} backend={b} onClose={() => undefined} />);
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("too_large");
    expect(frame()).toBeNull();
  });
});

describe("the page panel", () => {
  it("resolves the link again on Reload and shows its failure with the link", async () => {
    const b = {
      workspacePageUrl: vi
        .fn()
        .mockResolvedValueOnce({ url: "larkspur-page://localhost/f/ab/site/index.html", path: "site/index.html" })
        .mockRejectedValueOnce("that folder is no longer open in Larkspur"),
      openWorkspaceLink: vi.fn(async () => undefined),
    };
    render(<PagePanel workspaceId="w1" href="./site/index.html" backend={b} onClose={() => undefined} />);
    await act(() => settle());
    expect(screen.getByText("site/index.html").tagName).toBe("STRONG");
    expect(frame()?.getAttribute("title")).toBe("site/index.html");
    expect(frame()?.getAttribute("sandbox")).not.toContain("allow-same-origin");
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    expect(b.openWorkspaceLink).toHaveBeenCalledWith("w1", "site/index.html");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await act(() => settle());
    expect(b.workspacePageUrl).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't show ./site/index.html: that folder is no longer open in Larkspur",
    );
    expect(frame()).toBeNull();
  });
});

describe("the preview panel", () => {
  it.each([
    ["https://hub.example/p/abc123/", "Remote preview · hub.example"],
    ["http://localhost:5173/", "localhost:5173"],
    ["https://example.org/app/", "https://example.org/app"],
    ["https://hub.example/p/abc123", "https://hub.example/p/abc123"],
  ])("titles %s as %s", (url, title) => {
    expect(previewTitle(url)).toBe(title);
  });

  it("is the one frame that keeps its own origin", () => {
    render(<PreviewPanel url="http://localhost:5173/" backend={{ openUrl: vi.fn() }} onClose={() => undefined} />);
    expect(frame()?.getAttribute("sandbox")).toContain("allow-same-origin");
    expect(frame()?.getAttribute("title")).toBe("Preview of http://localhost:5173/");
  });
});
