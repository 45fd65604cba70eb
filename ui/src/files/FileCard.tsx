import "./files.css";

import { useState } from "react";
import { FormError } from "../widgets/FormError";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import { errorText } from "../json";
import { Icon } from "../icons/Icon";
import type { FileRef } from "../transcript/transcript";
import { fileKind, formatFileSize, isPage } from "./fileKinds";

/** The bridge operations a card uses. */
export interface FileCardBridge {
  openFile(fileId: string, name: string): Promise<unknown>;
  workspaceReveal(fileId?: string): Promise<unknown>;
  saveFileAs(fileId: string, name: string): Promise<boolean>;
}

export interface FileCardProps {
  fileId: string;
  name: string;
  mime: string;
  size?: number | undefined;
  backend: FileCardBridge;
  onPreview?: ((file: FileRef) => void) | undefined;
}

const NOT_SAVED = "Not in your Larkspur folder: use Save as…";

export function FileCard({ fileId, name, mime, size, backend, onPreview }: FileCardProps) {
  const [busy, setBusy] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  const kind = fileKind(mime);
  const previewable = isPage(mime) && onPreview !== undefined;

  // One action at a time: its word while it runs, then its note, or its error.
  const run = (word: string, action: () => Promise<string | null>, failure?: (e: string) => string) =>
    void single(async () => {
      setBusy(word);
      setNote(null);
      setError(null);
      try {
        const done = await action();
        if (view.gone) return;
        setBusy(null);
        setNote(done);
      } catch (e) {
        if (view.gone) return;
        setBusy(null);
        const t = errorText(e);
        setError(failure ? failure(t) : t);
      }
    });

  const meta = [kind.label];
  if (size !== undefined) meta.push(formatFileSize(size));
  if (busy !== null) meta.push(`${busy}…`);
  else if (note !== null) meta.push(note);
  const openLabel = isPage(mime) ? "Open in browser" : "Open";
  return (
    <div className={`file-card${previewable ? " previewable" : ""}`}>
      {previewable && (
        <button
          type="button"
          className="file-preview"
          aria-label={`Show ${name}`}
          onClick={() => onPreview?.({ file_id: fileId, name, mime })}
        />
      )}
      <span className={`file-icon kind-${kind.cls}`} aria-hidden="true">
        {kind.icon}
      </span>
      <span className="file-info">
        <span className="file-name" title={name}>
          {name}
        </span>
        <span className="file-meta">{meta.join(" · ")}</span>
        <FormError text={error} inline className="file-error" />
      </span>
      <span className="file-actions">
        <button
          type="button"
          className="icon-button"
          aria-label={openLabel}
          title={openLabel}
          disabled={busy !== null}
          onClick={() => run("Opening", async () => (await backend.openFile(fileId, name), null))}
        >
          <Icon name="external" size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Show in folder"
          title="Show in folder"
          disabled={busy !== null}
          onClick={() =>
            run(
              "Finding",
              async () => (await backend.workspaceReveal(fileId), null),
              (e) => (e.includes("not_saved") ? NOT_SAVED : e),
            )
          }
        >
          <Icon name="folder" size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Save as…"
          title="Save as…"
          disabled={busy !== null}
          onClick={() => run("Saving", async () => ((await backend.saveFileAs(fileId, name)) ? "Saved" : null))}
        >
          <Icon name="download" size={15} />
        </button>
      </span>
    </div>
  );
}
