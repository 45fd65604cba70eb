// The permission and folder controls of the open chat, as the window's shell places them: the mode
// menu, folder control and instructions chip in the top bar (or its More menu), the permission dock
// above the composer, the Fully free question over the window.

import "../permissions/permissions.css";
import "../folders/zip.css";

import type { PanelFlows } from "./panelFlows";
import type { ShellState } from "../state/shellState";
import { Icon } from "../icons/Icon";
import type { FolderFlows, FolderFlowState } from "../folders/folderFlows";
import { FolderChip, folderChipNames } from "../folders/FolderChip";
import { MenuRow, type BarControl } from "./TopBar";
import type { AskAnswer } from "../calls/runner";
import { FullyFreeDialog } from "../permissions/FullyFreeDialog";
import { ModeMenu } from "../permissions/ModeMenu";
import { PermissionDock, type WaitingAsk } from "../permissions/PermissionDock";

export interface ChatControlsProps {
  s: ShellState;
  flows: FolderFlows;
  panels: PanelFlows;
}

// A chip that does nothing when pressed, named as one image is: a plain span's name is ignored by
// assistive technology, and without its label the chip would have none.
function InstructionsChip({ instructions, compact }: { instructions: NonNullable<ShellState["instructions"]>; compact: boolean }) {
  const { path } = instructions;
  return (
    <span
      className={`workspace-chip instructions-chip${compact ? " compact" : ""}`}
      role="img"
      aria-label={`Project instructions: ${path}`}
      title={instructionsTitle(instructions)}
    >
      <Icon name="document" size={14} /> <span className="workspace-chip-label">{fileName(path)}</span>
    </span>
  );
}

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const instructionsTitle = ({ path, cut }: NonNullable<ShellState["instructions"]>) =>
  `The agent follows ${path} in this folder${cut ? " (its start: it's long)" : ""}`;

/** The chat's controls of the top bar: the mode menu, the folder control and the instructions chip. */
export function topBarControls({ s, flows, panels }: ChatControlsProps): BarControl[] {
  const free = flows.isFullyFree();
  const toggleFolder = () => (s.folder.missing && !s.folder.open ? panels.openWorkspace() : panels.toggleWorkspace());
  const controls: BarControl[] = [
    {
      id: "mode",
      render: (compact) => (
        <ModeMenu
          mode={flows.shownMode()}
          free={free}
          sandbox={s.folderPermissions?.["sandbox"] === true}
          hasFolder={s.folder.open !== null}
          freeOffered={s.freeOffered}
          allowedModes={s.allowedModes}
          note={s.modesNote}
          disabled={false}
          compact={compact}
          onMode={(mode) => void flows.changeMode(mode)}
          onFree={(on) => (on ? flows.askFullyFree() : flows.fullyFreeOff())}
        />
      ),
      fitKey: `${flows.shownMode()} ${free}`,
    },
    {
      id: "folder",
      render: (compact) => <FolderChip folder={s.folder} panelOpen={s.workspaceOpen} compact={compact} onToggle={toggleFolder} />,
      menu: (close) => {
        const { name, label } = folderChipNames(s.folder);
        return (
          <MenuRow
            icon="folder"
            name={name}
            label={label}
            pressed={s.folder.open || !s.folder.missing ? s.workspaceOpen : undefined}
            onClick={() => {
              close();
              toggleFolder();
            }}
          />
        );
      },
      fitKey: folderChipNames(s.folder).name,
    },
  ];
  const instructions = s.folder.open ? s.instructions : null;
  if (instructions) {
    controls.push({
      id: "instructions",
      render: (compact) => <InstructionsChip instructions={instructions} compact={compact} />,
      menu: () => (
        <MenuRow icon="document" name={`Project instructions: ${instructions.path}`} label={fileName(instructions.path)} title={instructionsTitle(instructions)} disabled />
      ),
      fitKey: instructions.path,
    });
  }
  return controls;
}

export function AskDock({ s, onAnswer }: { s: ShellState; onAnswer: (ask: WaitingAsk, answer: AskAnswer) => void }) {
  return <PermissionDock asks={s.pendingAsks} chatId={s.chatId} onAnswer={onAnswer} />;
}

/** The Fully free question and what a zip import did; folder failures and the zip export show in the workspace panel. */
export function FolderNotices({ folder, flows }: { folder: FolderFlowState; flows: FolderFlows }) {
  return (
    <>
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
