import "./zip.css";

import { useState } from "react";
import { PopupMenu } from "../widgets/PopupMenu";
import { Icon } from "../icons/Icon";

export interface ZipMenuProps {
  hasFolder: boolean;
  busy: "export" | "import" | null;
  onExport: (includeGit: boolean) => void;
  onImport: () => void;
}

/** The top bar's zip control: export the chat's folder, or open a zip as a new folder. */
export function ZipMenu({ hasFolder, busy, onExport, onImport }: ZipMenuProps) {
  if (busy !== null) {
    return (
      <span className="zip-busy" role="status">
        <span className="zip-spinner" aria-hidden="true" />
        {busy === "export" ? "Exporting…" : "Importing…"}
      </span>
    );
  }
  return (
    <PopupMenu
      className="zip-menu"
      label="Zip export and import"
      title="Export this folder as a .zip, or open a .zip as a new folder"
      icon="archive"
      listClassName="zip-menu-list"
    >
      {(close) => <ZipMenuRows hasFolder={hasFolder} onExport={onExport} onImport={onImport} onDone={close} />}
    </PopupMenu>
  );
}

/** The zip control's rows, in its own menu or in the top bar's More menu; `onDone` closes it. */
export function ZipMenuRows({ hasFolder, onExport, onImport, onDone }: Omit<ZipMenuProps, "busy"> & { onDone: () => void }) {
  const [withGit, setWithGit] = useState(false);
  return (
    <>
      <button
        type="button"
        role="menuitem"
        disabled={!hasFolder}
        title={hasFolder ? undefined : "Open a folder to export it"}
        onClick={() => {
          onDone();
          onExport(withGit);
        }}
      >
        Export .zip…
      </button>
      <button type="button" role="menuitemcheckbox" aria-checked={withGit} disabled={!hasFolder} onClick={() => setWithGit(!withGit)}>
        <span className="zip-check" aria-hidden="true">
          {withGit ? <Icon name="check" size={14} /> : null}
        </span>
        with git history
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          onDone();
          onImport();
        }}
      >
        Import .zip…
      </button>
    </>
  );
}
