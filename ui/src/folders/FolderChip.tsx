import { Icon } from "../chat/Icon";
import type { FolderState } from "../app/localState";

export interface FolderChipProps {
  folder: FolderState;
  /** The workspace panel is open. */
  panelOpen: boolean;
  onToggle: () => void;
}

/** The top bar's folder control: the open folder, a folder that is gone, or an offer to open one. */
export function FolderChip({ folder, panelOpen, onToggle }: FolderChipProps) {
  if (folder.open) {
    const path = typeof folder.open.path === "string" ? folder.open.path : undefined;
    return (
      <button
        type="button"
        className="workspace-chip"
        aria-label={`Workspace: ${folder.open.label}`}
        aria-pressed={panelOpen}
        title={path}
        onClick={onToggle}
      >
        <Icon name="codeFolder" size={14} /> <span className="workspace-chip-label">{folder.open.label}</span>
      </button>
    );
  }
  if (folder.missing) {
    return (
      <button
        type="button"
        className="workspace-chip missing"
        aria-label={`Workspace: ${folder.missing.label} (not found)`}
        title="This chat's folder isn't on this computer: choose it again"
        onClick={onToggle}
      >
        <Icon name="codeFolder" size={14} /> <span className="workspace-chip-label">{folder.missing.label}</span>
      </button>
    );
  }
  return (
    <button
      type="button"
      className="icon-button"
      aria-label="Open a folder"
      title="Open a folder to work in"
      aria-pressed={panelOpen}
      onClick={onToggle}
    >
      <Icon name="codeFolder" size={14} />
    </button>
  );
}
