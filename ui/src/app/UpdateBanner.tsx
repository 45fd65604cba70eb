import { useEffect, useState } from "react";
import { errorText, isObject, text } from "../json";

export interface UpdateSource {
  checkUpdate?: () => Promise<unknown>;
  installUpdate?: () => Promise<unknown>;
  onUpdateProgress?: (handler: (received: number, total: number) => void) => () => void;
  openUrl: (url: string) => Promise<unknown>;
}

interface Update {
  version: string;
  current: string;
  notes?: string;
  installable: boolean;
  download_url?: string;
}

export function UpdateBanner({ backend }: { backend: UpdateSource }) {
  const [update, setUpdate] = useState<Update | null>(null);
  const [later, setLater] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);

  useEffect(() => {
    if (!installing || !backend.onUpdateProgress) return;
    return backend.onUpdateProgress((received, total) => {
      if (total > 0) setPercent(Math.min(100, Math.floor((received * 100) / total)));
    });
  }, [backend, installing]);

  useEffect(() => {
    let live = true;
    backend.checkUpdate?.().then(
      (u) => {
        if (!live || !isObject(u)) return;
        const notes = text(u["notes"]);
        const url = text(u["download_url"]);
        setUpdate({
          version: text(u["version"]) ?? "",
          current: text(u["current"]) ?? "",
          installable: u["installable"] === true,
          ...(notes !== undefined ? { notes } : {}),
          ...(url !== undefined ? { download_url: url } : {}),
        });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [backend]);

  if (!update || later) return null;
  const install = async () => {
    if (!backend.installUpdate) return;
    setInstalling(true);
    setInstallError(null);
    setPercent(null);
    try {
      await backend.installUpdate();
    } catch (e) {
      setInstallError(errorText(e));
    } finally {
      setInstalling(false);
    }
  };
  let line = `Larkspur ${update.version} is available (you have ${update.current}).`;
  if (update.notes) line += ` ${update.notes}`;
  if (installError) line += ` ${installError}`;
  const url = update.download_url;
  return (
    <div className="banner update" role="status" aria-label="Update available" title={update.notes}>
      <span>{line}</span>
      {update.installable && (
        <button type="button" disabled={installing} onClick={() => void install()}>
          {installing ? (percent === null ? "Installing…" : `Installing… ${percent}%`) : "Install and restart"}
        </button>
      )}
      {url && (!update.installable || installError) && (
        <button type="button" onClick={() => void backend.openUrl(url).catch(() => undefined)}>
          Download
        </button>
      )}
      <button type="button" aria-label="Later" disabled={installing} onClick={() => setLater(true)}>
        Later
      </button>
    </div>
  );
}
