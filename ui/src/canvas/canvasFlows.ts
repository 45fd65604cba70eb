// Which of the canvas panels (a chat file, a page of the chat's folder, a running app) and the chat files
// panel shows on the right, and the rules between them: a canvas panel closes the side panels and the
// other canvas panels (a running app's preview is only marked closed, so its Preview button stays); the
// Files button closes the canvas panels. Also opens the first web page a running reply saves.

import type { ChatMessage, FileRef } from "../transcript/transcript";
import type { ShellState } from "../state/shellState";
import type { Store } from "../state/store";
import { isPage } from "../files/fileKinds";

type Patch = Partial<ShellState>;

export class CanvasFlows {
  /** File ids of web pages already shown on their own, for the life of the window. */
  private readonly previewed = new Set<string>();

  constructor(private readonly store: Store<ShellState>) {}

  private get s(): ShellState {
    return this.store.get();
  }

  private appMarkedClosed(): Patch {
    const app = this.s.appPreview;
    return { appPreview: app && { ...app, open: false } };
  }

  /** Every right-hand panel closed: the canvas panels (a running app's preview only marked so) and the side panels. */
  closeAll(): Patch {
    return { filePreview: null, pageView: null, filesOpen: false, workspaceOpen: false, ...this.appMarkedClosed() };
  }

  showFile(file: FileRef): void {
    this.store.set({ ...this.closeAll(), filePreview: file });
  }

  closeFile(): void {
    this.store.set({ filePreview: null });
  }

  showPage(workspaceId: string, href: string): void {
    this.store.set({ ...this.closeAll(), pageView: { workspaceId, href } });
  }

  closePage(): void {
    this.store.set({ pageView: null });
  }

  showAppPreview(url: string): void {
    this.store.set({ ...this.closeAll(), appPreview: { url, open: true } });
  }

  /** The Preview button: closes an open preview, opens a closed one. */
  toggleAppPreview(): void {
    const app = this.s.appPreview;
    if (!app) return;
    if (app.open) this.store.set(this.appMarkedClosed());
    else this.showAppPreview(app.url);
  }

  closeAppPreview(): void {
    this.store.set(this.appMarkedClosed());
  }

  /** The Files button: the canvas panels close, the chat files panel opens or closes. */
  toggleFiles(): void {
    this.store.set({ ...this.closeAll(), filesOpen: !this.s.filesOpen });
  }

  /** The chat files panel opens (the /files command), in place of the canvas and workspace panels. */
  openFiles(): void {
    if (!this.s.filesOpen) this.toggleFiles();
  }

  closeFiles(): void {
    this.store.set({ filesOpen: false });
  }

  /**
   * While a reply runs, a web page it saves opens in the canvas: the first of those not shown before
   * (pages that arrive together are shown once, the first of them).
   */
  followOutputs(): () => void {
    const look = () => {
      const s = this.s;
      if (!s.transcript.busy) return;
      const last: ChatMessage | undefined = s.transcript.messages.at(-1);
      if (last?.role !== "assistant") return;
      const fresh = (last.outputs ?? []).filter((f) => isPage(f.mime) && !this.previewed.has(f.file_id));
      const page = fresh[0];
      if (!page) return;
      for (const f of fresh) this.previewed.add(f.file_id);
      this.showFile(page);
    };
    return this.store.subscribe(look);
  }
}
