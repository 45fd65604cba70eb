import "./canvas.css";

import { useEffect, useState } from "react";
import { errorText } from "../json";
import { Icon } from "../icons/Icon";
import type { FileRef } from "../transcript/transcript";
import { CanvasShell, OpenInBrowserButton } from "./CanvasShell";

/** What a frame of a page made by the agent may do: no same-origin access, so it reaches nothing of ours. */
export const PAGE_SANDBOX = "allow-scripts allow-forms allow-popups allow-modals";

export interface CanvasBridge {
  pageUrl(fileId: string): Promise<unknown>;
  openFile(fileId: string, name: string): Promise<unknown>;
  saveFileAs(fileId: string, name: string): Promise<boolean>;
}

export interface CanvasPanelProps {
  file: FileRef;
  backend: CanvasBridge;
  onClose: () => void;
}

/** A chat file shown as a page beside the chat. */
export function CanvasPanel({ file, backend, onClose }: CanvasPanelProps) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const id = file.file_id;

  useEffect(() => {
    let current = true;
    setUrl(null);
    setError(null);
    backend.pageUrl(id).then(
      (answer) => {
        if (current) setUrl(String(answer));
      },
      (e: unknown) => {
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [id, backend]);

  const act = (work: () => Promise<unknown>) => {
    work().catch((e: unknown) => setError(errorText(e)));
  };
  return (
    <CanvasShell
      label="Canvas"
      title={file.name}
      tip={file.name}
      actions={
        <>
          <OpenInBrowserButton onClick={() => act(() => backend.openFile(id, file.name))} />
          <button
            type="button"
            className="icon-button"
            aria-label="Save as…"
            title="Save as…"
            onClick={() => act(() => backend.saveFileAs(id, file.name))}
          >
            <Icon name="download" size={15} />
          </button>
        </>
      }
      closeLabel="Close canvas"
      onClose={onClose}
      error={error}
    >
      {url === null && error === null && <p className="canvas-loading">Opening the page…</p>}
      {url !== null && <iframe className="canvas-frame" title={file.name} src={url} sandbox={PAGE_SANDBOX} />}
    </CanvasShell>
  );
}
