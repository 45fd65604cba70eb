// The user's Larkspur folder (where the agent's files are saved, one folder per chat), its two
// switches, saving the files of earlier chats, and the projects folder.

import { useCallback, useEffect, useState } from "react";
import { errorText, list, obj, text } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import { saveAllChatFiles } from "../calls/larkspurFolder";
import type { FilesBridge } from "./bridge";
import { FormError } from "../widgets/FormError";

interface FolderState {
  dir: string;
  exists: boolean;
  autoSave: boolean;
  autoAttach: boolean;
}

function folderState(answer: unknown): FolderState {
  const o = obj(answer);
  return { dir: text(o["dir"]) ?? "", exists: o["exists"] === true, autoSave: o["auto_save"] === true, autoAttach: o["auto_attach"] === true };
}

const files = (n: number) => `${n} file${n === 1 ? "" : "s"}`;

/** The hint under the folder's path. */
export function folderHint(exists: boolean, count: number | null): string {
  if (!exists) return "Created when the first file is saved";
  return count === null ? "" : `${files(count)} Larkspur can read`;
}

function Switch(props: { title: string; hint: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <span className="switch-text">
        <span className="switch-title">{props.title}</span>
        <span className="muted">{props.hint}</span>
      </span>
      <input type="checkbox" className="switch" aria-label={props.title} checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
    </label>
  );
}

function ProjectsFolderCard({ bridge }: { bridge: FilesBridge }) {
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  useEffect(() => {
    bridge.projectsDir().then(
      (p) => !view.gone && setPath(String(p ?? "")),
      (e) => !view.gone && setError(errorText(e)),
    );
  }, [bridge, view]);

  async function change() {
    try {
      const dir = await bridge.pickFolder();
      if (!dir) return;
      const answer = await bridge.setProjectsDir(dir);
      if (!view.gone) {
        setPath(String(answer ?? dir));
        setError(null);
      }
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
  }

  return (
    <section className="pane-card folder-card" aria-label="Projects folder">
      <span className="folder-tile" aria-hidden="true">
        <Icon name="folder" />
      </span>
      <div className="pane-row-text">
        <span className="switch-title">Projects folder</span>
        <span className="muted" title={path ?? undefined}>
          {`${path ?? "Loading…"}: where Larkspur creates a new folder when it moves a chat to one, with your yes.`}
        </span>
        <FormError text={error} inline />
      </div>
      <button type="button" className="secondary" aria-label="Change the projects folder" onClick={() => void change()}>
        Change…
      </button>
    </section>
  );
}

export function FilesPane({ bridge }: { bridge: FilesBridge }) {
  const [folder, setFolder] = useState<FolderState | null>(null);
  const [count, setCount] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState<{ busy: boolean; line: string }>({ busy: false, line: "Save what Larkspur created before the folder existed." });
  const view = useLive();
  const single = useSingleFlight();

  const load = useCallback(async () => {
    const [info, listed] = await Promise.allSettled([bridge.workspaceInfo(), bridge.workspaceFiles()]);
    if (view.gone) return;
    if (info.status === "fulfilled") setFolder(folderState(info.value));
    else setError(errorText(info.reason));
    setCount(listed.status === "fulfilled" ? list(listed.value).length : null);
  }, [bridge, view]);

  useEffect(() => {
    void load();
  }, [load]);

  async function act(work: () => Promise<unknown>) {
    setError(null);
    try {
      await work();
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
    await load();
  }

  async function configure(settings: { dir?: string; autoSave?: boolean; autoAttach?: boolean }) {
    const answer = await bridge.workspaceConfigure(settings);
    if (!view.gone) setFolder(folderState(answer));
  }

  const saveEarlier = () => single(saveEarlierOnce);
  async function saveEarlierOnce() {
    setSaving({ busy: true, line: "Saving… 0" });
    setError(null);
    try {
      const total = await saveAllChatFiles(bridge, (n) => !view.gone && setSaving({ busy: true, line: `Saving… ${n}` }));
      if (!view.gone) setSaving({ busy: false, line: `Done: ${files(total)} saved.` });
    } catch (e) {
      if (!view.gone) {
        setSaving({ busy: false, line: "" });
        setError(errorText(e));
      }
    }
  }

  return (
    <section className="settings-pane" aria-labelledby="files-title">
      <h2 id="files-title">Files</h2>
      <p className="muted">
        Your Larkspur folder on this computer. The files Larkspur creates are saved there, one folder per chat; put your own files there and ask
        about them by name (“analyse the Q3 report in my folder”).
      </p>
      {folder === null ? (
        error === null && <p className="muted">Loading…</p>
      ) : (
        <>
          <div className="pane-card folder-card">
            <span className="folder-tile" aria-hidden="true">
              <Icon name="folder" />
            </span>
            <div className="pane-row-text">
              <span className="folder-path" title={folder.dir}>
                {folder.dir}
              </span>
              <span className="muted">{folderHint(folder.exists, count)}</span>
            </div>
            <button type="button" className="secondary" onClick={() => void act(() => bridge.workspaceReveal())}>
              Show in folder
            </button>
            <button
              type="button"
              className="secondary"
              onClick={() =>
                void act(async () => {
                  const dir = await bridge.pickFolder();
                  if (dir) await configure({ dir });
                })
              }
            >
              Change…
            </button>
          </div>
          <div className="pane-card">
            <Switch
              title="Save the files Larkspur creates"
              hint="PDFs and documents from your chats land here as soon as they're ready."
              checked={folder.autoSave}
              onChange={(on) => void act(() => configure({ autoSave: on }))}
            />
            <Switch
              title="Attach files you name in a message"
              hint="Your Hub sees the file names (never the contents), so it knows what's here and finds the one you mean; only that file is attached. PDF, Word, Excel, CSV and text files."
              checked={folder.autoAttach}
              onChange={(on) => void act(() => configure({ autoAttach: on }))}
            />
          </div>
        </>
      )}
      <div className="pane-card folder-card">
        <div className="pane-row-text">
          <span className="switch-title">Files from earlier chats</span>
          <span className="muted" role="status">
            {saving.line}
          </span>
        </div>
        <button type="button" className="secondary" disabled={saving.busy} onClick={() => void saveEarlier()}>
          Save earlier files
        </button>
      </div>
      <FormError text={error} />
      <ProjectsFolderCard bridge={bridge} />
    </section>
  );
}
