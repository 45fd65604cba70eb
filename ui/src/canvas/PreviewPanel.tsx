import "./canvas.css";

import { useState } from "react";
import { errorText } from "../json";
import { CanvasShell, OpenInBrowserButton, ReloadButton } from "./CanvasShell";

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
    <CanvasShell
      label="Preview"
      title={previewTitle(url)}
      tip={url}
      actions={
        <>
          <ReloadButton onClick={() => setReload((n) => n + 1)} />
          <OpenInBrowserButton onClick={() => void backend.openUrl(url).catch((e: unknown) => setError(errorText(e)))} />
        </>
      }
      closeLabel="Close preview"
      onClose={onClose}
      error={error}
    >
      {/* An app of its own origin: it keeps its storage, unlike the agent's pages. */}
      <iframe
        key={reload}
        className="canvas-frame"
        title={`Preview of ${url}`}
        src={url}
        sandbox="allow-scripts allow-forms allow-same-origin allow-popups allow-modals"
      />
    </CanvasShell>
  );
}
