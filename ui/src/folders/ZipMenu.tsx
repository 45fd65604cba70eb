import "./zip.css";

import { useState } from "react";
import { Icon } from "../chat/Icon";

export interface ZipMenuProps {
  hasFolder: boolean;
  busy: "export" | "import" | null;
  onExport: (includeGit: boolean) => void;
  onImport: () => void;
}

/** The top bar's zip control: export the chat's folder, or open a zip as a new folder. */
export function ZipMenu({ hasFolder, busy, onExport, onImport }: ZipMenuProps) {
  const [open, setOpen] = useState(false);
  if (busy !== null) {
    return (
      <span className="zip-busy" role="status">
        <span className="zip-spinner" aria-hidden="true" />
        {busy === "export" ? "Exporting…" : "Importing…"}
      </span>
    );
  }
  return (
    <div
      className="zip-menu"
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") setOpen(false);
      }}
    >
      <button
        type="button"
        className="icon-button"
        aria-label="Zip export and import"
        aria-haspopup="menu"
        aria-expanded={open}
        title="Export this folder as a .zip, or open a .zip as a new folder"
        onClick={() => setOpen(!open)}
      >
        <Icon name="archive" />
      </button>
      {open && (
        <div className="zip-menu-list" role="menu">
          <ZipMenuRows hasFolder={hasFolder} onExport={onExport} onImport={onImport} onDone={() => setOpen(false)} />
        </div>
      )}
    </div>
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
