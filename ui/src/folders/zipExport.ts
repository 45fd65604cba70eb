// The window's one zip export of a folder. The workspace panel's export control starts it and shows
// it, but the control is made anew for each folder and each time the panel opens, so the export
// lives here, once per window: while it runs, no other starts, from that folder or another.

import { errorText } from "../json";
import { Store } from "../state/store";
import { exportStatus } from "./zipSummary";

export interface ZipExportBridge {
  /** A save dialog, then the export; null when the dialog was cancelled. */
  exportZip(workspaceId: string, name: string, includeGit: boolean): Promise<unknown>;
}

/** The last export: the folder it packs, and once it ended what it saved or why it failed. */
export interface ZipExportRun {
  folderId: string;
  running: boolean;
  /** The saved line; none while running, after a failure or for a cancelled dialog. */
  saved: string | null;
  error: string | null;
}

export class ZipExport {
  readonly state = new Store<{ run: ZipExportRun | null }>({ run: null });

  constructor(private readonly bridge: ZipExportBridge) {}

  isRunning(): boolean {
    return this.state.get().run?.running === true;
  }

  /** Packs a folder into a zip where the user chooses; false, and nothing done, while one runs. */
  async start(folderId: string, label: string, includeGit: boolean): Promise<boolean> {
    if (this.isRunning()) return false;
    this.state.set({ run: { folderId, running: true, saved: null, error: null } });
    let run: ZipExportRun;
    try {
      // A cancelled save dialog answers nothing, and nothing is said.
      const summary = await this.bridge.exportZip(folderId, label, includeGit);
      run = { folderId, running: false, saved: summary === null || summary === undefined ? null : exportStatus(summary), error: null };
    } catch (e) {
      run = { folderId, running: false, saved: null, error: errorText(e) };
    }
    this.state.set({ run });
    return true;
  }
}
