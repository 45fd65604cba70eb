// The permission and folder controls of the open chat, as the window's shell places them: the mode
// menu and folder control in the top bar, the permission dock above the composer, the Fully free
// question over the window.

import "./permissions.css";

import type { PanelFlows } from "../app/panelFlows";
import type { ShellState } from "../app/shellState";
import { Icon } from "../chat/Icon";
import type { FolderFlows, FolderFlowState } from "../folders/folderFlows";
import { FolderChip } from "../folders/FolderChip";
import { ZipMenu } from "../folders/ZipMenu";
import { useStore } from "../app/useStore";
import type { AskAnswer } from "../calls/runner";
import { FullyFreeDialog } from "./FullyFreeDialog";
import { ModeMenu } from "./ModeMenu";
import { PermissionDock, type WaitingAsk } from "./PermissionDock";

export interface ChatControlsProps {
  s: ShellState;
  flows: FolderFlows;
  panels: PanelFlows;
}

function InstructionsChip({ instructions }: { instructions: NonNullable<ShellState["instructions"]> }) {
  const { path, cut } = instructions;
  return (
    <span
      className="workspace-chip instructions-chip"
      aria-label={`Project instructions: ${path}`}
      title={`The agent follows ${path} in this folder${cut ? " (its start: it's long)" : ""}`}
    >
      <Icon name="document" size={14} /> {path.slice(path.lastIndexOf("/") + 1)}
    </span>
  );
}

export function TopBarControls({ s, flows, panels }: ChatControlsProps) {
  const free = flows.isFullyFree();
  const folderFlow = useStore(flows.state);
  return (
    <>
      <ModeMenu
        mode={flows.shownMode()}
        free={free}
        sandbox={s.folderPermissions?.["sandbox"] === true}
        hasFolder={s.folder.open !== null}
        freeOffered={s.freeOffered}
        allowedModes={s.allowedModes}
        note={s.modesNote}
        disabled={false}
        onMode={(mode) => void flows.changeMode(mode)}
        onFree={(on) => (on ? flows.askFullyFree() : flows.fullyFreeOff())}
      />
      <FolderChip
        folder={s.folder}
        panelOpen={s.workspaceOpen}
        onToggle={() => (s.folder.missing && !s.folder.open ? panels.openWorkspace() : panels.toggleWorkspace())}
      />
      {s.folder.open && s.instructions && <InstructionsChip instructions={s.instructions} />}
      <ZipMenu
        hasFolder={s.folder.open !== null}
        busy={folderFlow.zipBusy}
        onExport={(withGit) => void flows.exportZip(withGit)}
        onImport={() => void flows.importZip()}
      />
    </>
  );
}

export function AskDock({ s, onAnswer }: { s: ShellState; onAnswer: (ask: WaitingAsk, answer: AskAnswer) => void }) {
  return <PermissionDock asks={s.pendingAsks} chatId={s.chatId} onAnswer={onAnswer} />;
}

/** The Fully free question and what a zip export or import did; folder failures show in the workspace panel. */
export function FolderNotices({ folder, flows }: { folder: FolderFlowState; flows: FolderFlows }) {
  return (
    <>
      {folder.zipError !== null && (
        <div className="banner error" role="alert">
          <span>{folder.zipError}</span>
          <button type="button" onClick={() => flows.dismissZipNotice()}>
            OK
          </button>
        </div>
      )}
      {folder.zipNotice !== null && (
        <div className="banner zip-notice" role="status">
          <span>{folder.zipNotice}</span>
          <button type="button" onClick={() => flows.dismissZipNotice()}>
            OK
          </button>
        </div>
      )}
      {folder.confirmingFree && (
        <FullyFreeDialog onConfirm={() => void flows.confirmFullyFree()} onCancel={() => flows.cancelFullyFree()} />
      )}
    </>
  );
}
