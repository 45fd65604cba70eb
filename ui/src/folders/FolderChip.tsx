import { Icon } from "../icons/Icon";
import type { FolderState } from "../state/localState";

export interface FolderChipProps {
  folder: FolderState;
  /** The workspace panel is open. */
  panelOpen: boolean;
  /** Without its label (the top bar is short of room); its name and tooltip stay. */
  compact?: boolean;
  onToggle: () => void;
}

/** The folder control's accessible name and its visible label, in the bar or in its More menu. */
export function folderChipNames(folder: FolderState): { name: string; label: string } {
  if (folder.open) return { name: `Workspace: ${folder.open.label}`, label: folder.open.label };
  if (folder.missing) return { name: `Workspace: ${folder.missing.label} (not found)`, label: folder.missing.label };
  return { name: "Open a folder", label: "Open a folder" };
}

/** The top bar's folder control: the open folder, a folder that is gone, or an offer to open one. */
export function FolderChip({ folder, panelOpen, compact = false, onToggle }: FolderChipProps) {
  const { name, label } = folderChipNames(folder);
  if (folder.open || folder.missing) {
    const path = folder.open && typeof folder.open.path === "string" ? folder.open.path : undefined;
    return (
      <button
        type="button"
        className={`workspace-chip${folder.open ? "" : " missing"}${compact ? " compact" : ""}`}
        aria-label={name}
        {...(folder.open ? { "aria-pressed": panelOpen } : {})}
        title={folder.open ? path : "This chat's folder isn't on this computer: choose it again"}
        onClick={onToggle}
      >
        <Icon name="codeFolder" size={14} /> <span className="workspace-chip-label">{label}</span>
      </button>
    );
  }
  return (
    <button
      type="button"
      className="icon-button"
      aria-label={name}
      title="Open a folder to work in"
      aria-pressed={panelOpen}
      onClick={onToggle}
    >
      <Icon name="codeFolder" size={14} />
    </button>
  );
}
