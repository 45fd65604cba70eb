// The right-hand panels this area draws, in the order that decides which one shows: the chat file's
// canvas, the folder's page, the running app's preview, then the chat files panel.

import type { ChatBackend } from "../ipc/chatBackend";
import type { PanelSlot } from "../state/panelSlot";
import type { ShellState } from "../state/shellState";
import { FilesPanel } from "../files/FilesPanel";
import { CanvasPanel } from "./CanvasPanel";
import type { CanvasFlows } from "./canvasFlows";
import { PagePanel } from "./PagePanel";
import { PreviewPanel } from "./PreviewPanel";

export function canvasPanelSlots(s: ShellState, canvas: CanvasFlows, backend: ChatBackend): PanelSlot[] {
  const file = s.filePreview;
  const page = s.pageView;
  const app = s.appPreview;
  return [
    {
      id: "file-preview",
      canvas: true,
      open: file !== null,
      render: () => file && <CanvasPanel key={file.file_id} file={file} backend={backend} onClose={() => canvas.closeFile()} />,
    },
    {
      id: "page-view",
      canvas: true,
      open: page !== null,
      render: () =>
        page && <PagePanel workspaceId={page.workspaceId} href={page.href} backend={backend} onClose={() => canvas.closePage()} />,
    },
    {
      id: "app-preview",
      canvas: true,
      open: app?.open === true,
      render: () => app && <PreviewPanel url={app.url} backend={backend} onClose={() => canvas.closeAppPreview()} />,
    },
    {
      id: "files",
      canvas: false,
      open: s.filesOpen,
      render: () => (
        <FilesPanel
          sessionId={s.chatId}
          version={s.filesVersion}
          backend={backend}
          onClose={() => canvas.closeFiles()}
          onPreview={(f) => canvas.showFile(f)}
        />
      ),
    },
  ];
}
