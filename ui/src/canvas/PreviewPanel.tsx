import "./canvas.css";

import { useState } from "react";
import { errorText } from "../chat/json";
import { Icon } from "../chat/Icon";

export interface PreviewPanelBridge {
  openUrl(url: string): Promise<unknown>;
}

export interface PreviewPanelProps {
  url: string;
  backend: PreviewPanelBridge;
  onClose: () => void;
}

/** "Remote preview · {host}" for a preview the Hub serves under /p/{id}/, else the address itself. */
export function previewTitle(url: string): string {
  try {
    const u = new URL(url);
    if ((u.protocol === "http:" || u.protocol === "https:") && /^\/p\/[^/]+\//.test(u.pathname)) {
      return `Remote preview · ${u.host}`;
    }
  } catch {
    // not an address: shown as it is
  }
  return url.replace(/^http:\/\//, "").replace(/\/$/, "");
}

/** An app running on this computer or a preview the Hub serves, in a frame beside the chat. */
export function PreviewPanel({ url, backend, onClose }: PreviewPanelProps) {
  const [reload, setReload] = useState(0);
  const [error, setError] = useState<string | null>(null);
  return (
    <aside className="canvas-panel" aria-label="Preview">
      <header className="canvas-head">
        <strong title={url}>{previewTitle(url)}</strong>
        <button type="button" className="icon-button" aria-label="Reload" title="Reload" onClick={() => setReload((n) => n + 1)}>
          <Icon name="refresh" size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Open in browser"
          title="Open in browser"
          onClick={() => backend.openUrl(url).catch((e: unknown) => setError(errorText(e)))}
        >
          <Icon name="external" size={15} />
        </button>
        <button type="button" className="icon-button" aria-label="Close preview" title="Close preview" onClick={onClose}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      {error !== null && (
        <div className="canvas-error" role="alert">
          {error}
        </div>
      )}
      {/* An app of its own origin: it keeps its storage, unlike the agent's pages. */}
      <iframe
        key={reload}
        className="canvas-frame"
        title={`Preview of ${url}`}
        src={url}
        sandbox="allow-scripts allow-forms allow-same-origin allow-popups allow-modals"
      />
    </aside>
  );
}
