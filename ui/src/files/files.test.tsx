import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import { FileCard } from "./FileCard";
import { FilesPanel } from "./FilesPanel";
import { deferred } from "../testing/deferred";

function bridge() {
  return {
    openFile: vi.fn(async () => undefined),
    workspaceReveal: vi.fn(async () => undefined),
    saveFileAs: vi.fn(async () => true),
    listFiles: vi.fn(async () => [] as unknown),
  };
}

describe("a file card", () => {
  it("names the file, its kind and size, and opens a page in the browser", async () => {
    const b = bridge();
    const onPreview = vi.fn();
    render(<FileCard fileId="f1" name="report.html" mime="text/html" size={1536} backend={b} onPreview={onPreview} />);
    expect(screen.getByText("Page · 2 KB")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show report.html" }));
    expect(onPreview).toHaveBeenCalledWith({ file_id: "f1", name: "report.html", mime: "text/html" });
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    await act(() => settle());
    expect(b.openFile).toHaveBeenCalledWith("f1", "report.html");
  });

  it("shows the running action, allows one at a time, and ends with its note", async () => {
    const b = bridge();
    const saving = deferred<boolean>();
    b.saveFileAs.mockImplementation(() => saving.promise);
    render(<FileCard fileId="f2" name="data.csv" mime="text/csv" backend={b} />);
    expect(screen.queryByRole("button", { name: "Show data.csv" })).toBeNull();
    const save = screen.getByRole("button", { name: "Save as…" });
    fireEvent.click(save);
    fireEvent.click(save);
    expect(screen.getByText("CSV · Saving…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => saving.resolve(true));
    expect(screen.getByText("CSV · Saved")).toBeTruthy();
    expect(b.saveFileAs).toHaveBeenCalledTimes(1);
  });

  it("says nothing after a cancelled save dialog and explains a file not in the Larkspur folder", async () => {
    const b = bridge();
    b.saveFileAs.mockResolvedValue(false);
    b.workspaceReveal.mockRejectedValue("not_saved");
    render(<FileCard fileId="f3" name="memo.docx" mime="application/vnd.openxmlformats-officedocument.wordprocessingml.document" backend={b} />);
    fireEvent.click(screen.getByRole("button", { name: "Save as…" }));
    await act(() => settle());
    expect(screen.getByText("Word")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("Not in your Larkspur folder: use Save as…");
  });
});

describe("the chat files panel", () => {
  const files = [
    { file_id: "u1", name: "brief.pdf", mime: "application/pdf", size: 2048, kind: "upload" },
    { file_id: "o1", name: "report.html", mime: "text/html", size: 100, kind: "output" },
    { file_id: "o2", name: "report-v2.html", mime: "text/html", size: 120, kind: "output" },
  ];

  it("shows saved files first, with a page's earlier versions folded under its latest", async () => {
    const b = bridge();
    b.listFiles.mockResolvedValue(files);
    render(<FilesPanel sessionId="c1" version={0} backend={b} onClose={() => undefined} />);
    const saved = (await screen.findByRole("heading", { name: "Saved" })).closest("section") as HTMLElement;
    expect(within(saved).getAllByText(/^report/).map((e) => e.textContent)).toEqual(["report-v2.html", "report.html"]);
    expect(within(saved).getByText("1 earlier version")).toBeTruthy();
    const headings = screen.getAllByRole("heading").map((h) => h.textContent);
    expect(headings).toEqual(["Saved", "Uploaded"]);
    expect(b.listFiles).toHaveBeenCalledWith("c1");
  });

  it("reads the list again when the version rises, and keeps the last list when a read fails", async () => {
    const b = bridge();
    b.listFiles.mockResolvedValueOnce([files[0]]).mockRejectedValueOnce({ message: "unreachable: the Hub" });
    const { rerender } = render(<FilesPanel sessionId="c1" version={0} backend={b} onClose={() => undefined} />);
    expect(await screen.findByText("brief.pdf")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Saved" })).toBeNull();
    rerender(<FilesPanel sessionId="c1" version={1} backend={b} onClose={() => undefined} />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("unreachable: the Hub"));
    expect(screen.getByText("brief.pdf")).toBeTruthy();
  });

  it("drops a list that comes after the chat changed, and has none without a chat", async () => {
    const b = bridge();
    const slow = deferred<unknown>();
    b.listFiles.mockImplementationOnce(() => slow.promise);
    const { rerender } = render(<FilesPanel sessionId="c1" version={0} backend={b} onClose={() => undefined} />);
    rerender(<FilesPanel sessionId={null} version={0} backend={b} onClose={() => undefined} />);
    await act(async () => slow.resolve(files));
    expect(screen.getByText("No files in this chat yet. Attach one, or ask me to save an answer as a PDF.")).toBeTruthy();
    expect(b.listFiles).toHaveBeenCalledTimes(1);
  });
});
