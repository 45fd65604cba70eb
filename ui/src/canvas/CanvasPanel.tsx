import "./canvas.css";

import { useEffect, useState } from "react";
import { errorText } from "../chat/json";
import { Icon } from "../chat/Icon";
import type { FileRef } from "../chat/transcript";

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
    <aside className="canvas-panel" aria-label="Canvas">
      <header className="canvas-head">
        <strong title={file.name}>{file.name}</strong>
        <button
          type="button"
          className="icon-button"
          aria-label="Open in browser"
          title="Open in browser"
          onClick={() => act(() => backend.openFile(id, file.name))}
        >
          <Icon name="external" size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Save as…"
          title="Save as…"
          onClick={() => act(() => backend.saveFileAs(id, file.name))}
        >
          <Icon name="download" size={15} />
        </button>
        <button type="button" className="icon-button" aria-label="Close canvas" title="Close canvas" onClick={onClose}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      {error !== null && (
        <div className="canvas-error" role="alert">
          {error}
        </div>
      )}
      {url === null && error === null && <p className="canvas-loading">Opening the page…</p>}
      {url !== null && <iframe className="canvas-frame" title={file.name} src={url} sandbox={PAGE_SANDBOX} />}
    </aside>
  );
}
