// The window's right-hand panel: at most one shows, the first open one of the list below. A panel
// mounts here by adding its entry in its place of the order.

import "./panels.css";

import type { ReactNode } from "react";
import { ActivityPanel } from "../activity/ActivityPanel";
import { canvasPanelSlots } from "../canvas/canvasSlots";
import type { FolderFlows, FolderFlowState } from "../folders/folderFlows";
import { INIT_REQUEST } from "../skills/commandActions";
import { WorkspacePanel } from "../workspace/WorkspacePanel";
import type { ChatBackend } from "../ipc/chatBackend";
import type { PanelSlot } from "../state/panelSlot";
import type { Shell } from "./shell";
import type { ShellState } from "../state/shellState";

export interface PanelContext {
  s: ShellState;
  shell: Shell;
  backend: ChatBackend;
  folder: FolderFlowState;
  flows: FolderFlows;
  /** The folder's local notices, when there are any. */
  notices?: ReactNode;
}

/** The panels in the order that decides which one shows. */
export function panelSlots(c: PanelContext): PanelSlot[] {
  const { s, shell, backend, flows } = c;
  const panels = shell.panels;
  return [
    // The file preview, the page view, the app preview and the chat files panel come first.
    ...canvasPanelSlots(s, shell.canvas, backend),
    {
      id: "workspace",
      canvas: false,
      open: s.workspaceOpen,
      render: () => (
        <WorkspacePanel
          open={s.folder.open}
          missing={s.folder.missing}
          recent={s.recent}
          bridge={backend}
          folderError={c.folder.folderError}
          chatId={s.chatId}
          version={s.configVersion}
          notices={c.notices}
          busy={s.transcript.busy}
          exports={flows.zipExport}
          onChoose={() => void flows.chooseFolder()}
          onImport={() => void flows.importZip()}
          importing={c.folder.importing}
          onOpenRecent={(path) => void flows.openFolder(path)}
          onCloseFolder={() => flows.closeFolder()}
          onWriteAgents={() => void shell.turns.send(INIT_REQUEST)}
          onHide={() => panels.hideWorkspace()}
          onBackgroundListed={(chatId, commands) => shell.backgroundListed(chatId, commands)}
        />
      ),
    },
    {
      id: "activity",
      canvas: false,
      open: s.activityOpen && backend.activity !== undefined,
      render: () => (
        <ActivityPanel
          bridge={backend}
          version={s.filesVersion}
          onClose={() => panels.closeActivity()}
          onStopChanged={(state) => panels.stopChanged(state)}
          onOpenChat={(id) => panels.openChat(id)}
          openWaits={panels.leaveWaits()}
        />
      ),
    },
  ];
}

export function chosenPanel(slots: readonly PanelSlot[]): PanelSlot | undefined {
  return slots.find((p) => p.open);
}

export function layoutClass(sidebarShown: boolean, panel: PanelSlot | undefined): string {
  const third = panel === undefined ? "" : panel.canvas ? " with-canvas" : " with-files";
  return `layout${third}${sidebarShown ? "" : " no-sidebar"}`;
}
