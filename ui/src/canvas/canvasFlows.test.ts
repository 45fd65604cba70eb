import { initialShellState, type ShellState } from "../state/shellState";
import { Store } from "../state/store";
import type { ChatMessage } from "../transcript/transcript";
import { CanvasFlows } from "./canvasFlows";

const page = { file_id: "p1", name: "dash.html", mime: "text/html" };

function setup(over: Partial<ShellState> = {}) {
  const store = new Store<ShellState>({ ...initialShellState(), ...over });
  return { store, canvas: new CanvasFlows(store), s: () => store.get() };
}

const panels = (s: ShellState) => ({
  file: s.filePreview?.file_id ?? null,
  page: s.pageView?.href ?? null,
  app: s.appPreview,
  files: s.filesOpen,
});

describe("the canvas panels' rules", () => {
  it("a canvas panel closes the files panel and the other canvases; an app preview is only marked closed", () => {
    const { canvas, s } = setup({ filesOpen: true, appPreview: { url: "http://localhost:5173", open: true } });
    canvas.showFile(page);
    expect(panels(s())).toEqual({ file: "p1", page: null, app: { url: "http://localhost:5173", open: false }, files: false });
    canvas.showPage("w1", "site/index.html");
    expect(panels(s())).toMatchObject({ file: null, page: "site/index.html" });
    canvas.toggleAppPreview();
    expect(panels(s())).toMatchObject({ file: null, page: null, app: { open: true } });
    canvas.toggleAppPreview();
    expect(s().appPreview).toEqual({ url: "http://localhost:5173", open: false });
  });

  it("the Files button closes the canvases and toggles the files panel", () => {
    const { canvas, s } = setup({ filePreview: page, appPreview: { url: "http://localhost:1", open: true } });
    canvas.toggleFiles();
    expect(panels(s())).toEqual({ file: null, page: null, app: { url: "http://localhost:1", open: false }, files: true });
    canvas.toggleFiles();
    expect(s().filesOpen).toBe(false);
    canvas.openFiles();
    canvas.openFiles();
    expect(s().filesOpen).toBe(true);
  });
});

describe("web pages among a running reply's outputs", () => {
  const reply = (outputs: NonNullable<ChatMessage["outputs"]>): ChatMessage => ({ id: "a", role: "assistant", content: "", status: "streaming", outputs });
  const turn = (store: Store<ShellState>, busy: boolean, messages: ChatMessage[]) =>
    store.set({ transcript: { ...store.get().transcript, busy, messages } });

  it("open in the canvas once each, and only while the reply runs", () => {
    const { store, canvas, s } = setup();
    const stop = canvas.followOutputs();
    turn(store, true, [reply([{ file_id: "r", name: "report.pdf", mime: "application/pdf" }])]);
    expect(s().filePreview).toBeNull();
    turn(store, true, [reply([{ file_id: "r", name: "report.pdf", mime: "application/pdf" }, page])]);
    expect(s().filePreview?.file_id).toBe("p1");
    canvas.closeFile();
    turn(store, true, [reply([page, { ...page, name: "again" }])]);
    expect(s().filePreview).toBeNull();
    turn(store, false, [reply([{ ...page, file_id: "p2" }])]);
    expect(s().filePreview).toBeNull();
    turn(store, true, [{ id: "u", role: "user", content: "hi" }]);
    expect(s().filePreview).toBeNull();
    stop();
  });
});
