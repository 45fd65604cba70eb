import "./canvas.css";

import { useEffect, useRef, useState } from "react";
import { errorText, obj, text } from "../json";
import { PAGE_SANDBOX } from "./CanvasPanel";
import { CanvasShell, OpenInBrowserButton, ReloadButton } from "./CanvasShell";

export interface PagePanelBridge {
  workspacePageUrl(workspaceId: string, href: string): Promise<unknown>;
  openWorkspaceLink(workspaceId: string, href: string): Promise<unknown>;
}

export interface PagePanelProps {
  workspaceId: string;
  /** The link as the reply wrote it. */
  href: string;
  backend: PagePanelBridge;
  onClose: () => void;
}

/** A page of the chat's folder, served from the folder so its styles, scripts and images load. */
export function PagePanel({ workspaceId, href, backend, onClose }: PagePanelProps) {
  const [answer, setAnswer] = useState<{ url: string; path: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const asked = useRef(0);

  useEffect(() => {
    const ask = ++asked.current;
    setError(null);
    backend.workspacePageUrl(workspaceId, href).then(
      (a) => {
        if (ask !== asked.current) return;
        const o = obj(a);
        setAnswer({ url: text(o["url"]) ?? "", path: text(o["path"]) ?? href });
      },
      (e: unknown) => {
        if (ask !== asked.current) return;
        setAnswer(null);
        setError(`Couldn't show ${href}: ${errorText(e)}`);
      },
    );
  }, [workspaceId, href, reload, backend]);

  const name = answer?.path ?? href;
  const open = () => {
    backend.openWorkspaceLink(workspaceId, answer?.path ?? href).catch((e: unknown) => {
      setError(`Couldn't open ${name}: ${errorText(e)}`);
    });
  };
  return (
    <CanvasShell
      label="Page"
      title={name}
      tip={name}
      actions={
        <>
          <ReloadButton onClick={() => setReload((n) => n + 1)} />
          <OpenInBrowserButton onClick={open} />
        </>
      }
      closeLabel="Close page"
      onClose={onClose}
      error={error}
    >
      {answer === null && error === null && <p className="canvas-loading">Opening the page…</p>}
      {answer !== null && (
        // A new key makes a new frame on every reload.
        <iframe key={reload} className="canvas-frame" title={name} src={answer.url} sandbox={PAGE_SANDBOX} />
      )}
    </CanvasShell>
  );
}
