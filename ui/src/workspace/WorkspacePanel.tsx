// The right-hand panel about the chat's folder: its files, the agent's changes in this chat with their
// diffs and undo, the chat's background commands, the check switch, the folder's rules, its export as a
// zip and the recent folders.

import "./workspace.css";

import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, type JsonObject } from "../json";
import { Icon } from "../icons/Icon";
import type { Backend } from "../ipc/backend";
import type { RecentFolder } from "../state/localState";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import type { ZipExport } from "../folders/zipExport";
import { CHANGE_MARKS, changesOf, diffOf, undoChanges, type Change, type Diff } from "./changes";
import { TreeListing } from "./FileTree";
import { BackgroundSection, CheckSwitch, ExportSection, RulesSection } from "./sections";

export type WorkspaceBridge = Pick<
  Backend,
  | "workspaceTree"
  | "changesList"
  | "changesDiff"
  | "changesUndo"
  | "confirm"
  | "backgroundList"
  | "backgroundStop"
  | "setWorkspaceCheck"
  | "permissions"
  | "allowRule"
  | "disallowRule"
>;

export interface WorkspacePanelProps {
  open: RecentFolder | null;
  missing: { id: string; label: string } | null;
  recent: RecentFolder[];
  bridge: WorkspaceBridge;
  folderError: string | null;
  chatId: string | null;
  /** The shell's configuration version. */
  version: number;
  /** The folder's local notices, shown above its head. */
  notices?: ReactNode;
  busy: boolean;
  /** The window's one zip export, which the export control starts and shows. */
  exports: ZipExport;
  onChoose: () => void;
  onOpenRecent: (path: string) => void;
  onImport?: (() => void) | undefined;
  /** A zip import is running: the Import buttons wait for it. */
  importing?: boolean;
  onWriteAgents?: (() => void) | undefined;
  onCloseFolder: () => void;
  onHide: () => void;
  /** Each read of the chat's background commands (the chat's rows follow them). */
  onBackgroundListed?: (chatId: string, commands: JsonObject[]) => void;
  /** How often running background commands are read again (tests pass a small value). */
  backgroundPollMs?: number;
}

function ChangesList(props: {
  bridge: WorkspaceBridge;
  folderId: string;
  chatId: string | null;
  changes: Change[];
  onUndone: () => void;
}) {
  const { bridge, folderId, chatId, changes } = props;
  const [shown, setShown] = useState<string | null>(null);
  const [diff, setDiff] = useState<Diff | null>(null);
  const [undoing, setUndoing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  const asked = useRef(0);

  useEffect(() => {
    const ask = ++asked.current;
    setDiff(null);
    if (shown === null || chatId === null) return;
    bridge.changesDiff(folderId, chatId, shown).then(
      (d) => !view.gone && ask === asked.current && setDiff(diffOf(d)),
      (e) => !view.gone && ask === asked.current && setError(errorText(e)),
    );
  }, [bridge, folderId, chatId, shown, changes, view]);

  const undo = (path: string | null) => single(() => undoOnce(path));
  async function undoOnce(path: string | null) {
    if (chatId === null) return;
    setUndoing(true);
    setError(null);
    try {
      const { result, error: left } = await undoChanges(bridge, folderId, chatId, path);
      if (view.gone) return;
      if (left !== "") setError(left);
      if (shown !== null && result.undone.includes(shown)) setShown(null);
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    } finally {
      if (!view.gone) {
        setUndoing(false);
        props.onUndone();
      }
    }
  }

  if (chatId === null || changes.length === 0) {
    return (
      <div className="workspace-changes">
        <p className="muted">No changes by Larkspur in this chat.</p>
        {error !== null && <p className="file-error">{error}</p>}
      </div>
    );
  }
  return (
    <div className="workspace-changes">
      {changes.map((c) => {
        const open = shown === c.path;
        return (
          <div key={c.path} className="change-row-wrap">
            <div className="change-row">
              <button
                type="button"
                className={`tree-row change-name${open ? " open" : ""}`}
                aria-expanded={open}
                title={c.path}
                onClick={() => setShown(open ? null : c.path)}
              >
                <span className={`change-mark ${c.change}`} aria-label={c.change}>
                  {CHANGE_MARKS[c.change] ?? "M"}
                </span>
                <span className="tree-name">{c.path}</span>
                {c.changedSince && (
                  <span className="muted change-since" title="Changed after Larkspur's change">
                    {" edited since"}
                  </span>
                )}
              </button>
              <button type="button" className="change-undo" aria-label={`Undo ${c.path}`} disabled={undoing} onClick={() => void undo(c.path)}>
                Undo
              </button>
            </div>
            {open &&
              diff !== null &&
              (diff.binary ? (
                <p className="muted">A binary file: no line diff.</p>
              ) : (
                <pre className="change-diff">
                  {diff.lines.map((l, i) => (
                    <span key={i} className={l.startsWith("+") ? "add" : l.startsWith("-") ? "del" : undefined}>
                      {l}
                      {"\n"}
                    </span>
                  ))}
                  {diff.truncated && "… cut short"}
                </pre>
              ))}
          </div>
        );
      })}
      {error !== null && <p className="file-error">{error}</p>}
      <div className="workspace-actions">
        <button type="button" disabled={undoing} onClick={() => void undo(null)}>
          Undo all
        </button>
      </div>
    </div>
  );
}

function RecentFolders({ recent, openId, onOpen }: { recent: RecentFolder[]; openId: string | undefined; onOpen: (path: string) => void }) {
  const others = recent.filter((r) => r.id !== openId);
  if (others.length === 0) return null;
  return (
    <section aria-labelledby="workspace-recent">
      <h3 id="workspace-recent" className="panel-section">
        Recent
      </h3>
      {others.map((r) => (
        <button
          key={r.id}
          type="button"
          className="workspace-recent"
          title={r.path}
          disabled={r.exists === false}
          onClick={() => r.path !== undefined && onOpen(r.path)}
        >
          <Icon name="folder" size={13} /> {r.label + (r.exists === false ? " (gone)" : "")}
        </button>
      ))}
    </section>
  );
}

export function WorkspacePanel(props: WorkspacePanelProps) {
  const { bridge, open, chatId } = props;
  const [refresh, setRefresh] = useState(0);
  const [tab, setTab] = useState<"files" | "changes">("files");
  const [changes, setChanges] = useState<Change[]>([]);
  const view = useLive();
  const asked = useRef(0);
  const version = `${refresh}:${props.version}`;
  const folderId = open?.id;

  useEffect(() => {
    const ask = ++asked.current;
    if (folderId === undefined || chatId === null) {
      setChanges([]);
      return;
    }
    bridge.changesList(folderId, chatId).then(
      (c) => !view.gone && ask === asked.current && setChanges(changesOf(c)),
      () => !view.gone && ask === asked.current && setChanges([]),
    );
  }, [bridge, folderId, chatId, version, view]);

  const raise = () => setRefresh((r) => r + 1);
  let body: ReactNode;
  if (open) {
    body = (
      <>
        {props.notices}
        <div className="workspace-head">
          <Icon name="folder" size={15} />
          <span className="workspace-label" title={open.path}>
            {open.label}
          </span>
          <button type="button" className="icon-button" aria-label="Refresh" title="Refresh" onClick={raise}>
            <Icon name="refresh" size={15} />
          </button>
        </div>
        <p className="muted workspace-note">
          Larkspur reads, changes and runs things in this folder when you ask, and nowhere else. Each file it changes is kept as it was, to undo
          under Changes.
        </p>
        <div className="workspace-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "files"} onClick={() => setTab("files")}>
            Files
          </button>
          <button type="button" role="tab" aria-selected={tab === "changes"} onClick={() => setTab("changes")}>
            Changes
            {changes.length > 0 && (
              <>
                {" "}
                <span className="workspace-count">{changes.length}</span>
              </>
            )}
          </button>
        </div>
        {tab === "files" ? (
          <div className="workspace-tree" role="tree" aria-label={`Files in ${open.label}`}>
            <TreeListing key={version} bridge={bridge} folderId={open.id} path="" level={0} />
          </div>
        ) : (
          <ChangesList key={open.id} bridge={bridge} folderId={open.id} chatId={chatId} changes={changes} onUndone={raise} />
        )}
        <BackgroundSection
          key={`bg-${open.id}`}
          bridge={bridge}
          chatId={chatId}
          version={version}
          onListed={props.onBackgroundListed}
          {...(props.backgroundPollMs !== undefined ? { pollMs: props.backgroundPollMs } : {})}
        />
        <CheckSwitch key={`check-${open.id}`} bridge={bridge} folderId={open.id} check={open["check"]} />
        <RulesSection key={`rules-${open.id}`} bridge={bridge} folderId={open.id} first={open["rules"]} version={version} />
        <ExportSection key={`zip-${open.id}`} exports={props.exports} folderId={open.id} label={open.label} />
        <div className="workspace-actions">
          <button type="button" onClick={props.onChoose}>
            Open another folder…
          </button>
          {props.onImport && (
            <button type="button" disabled={props.importing} onClick={props.onImport}>
              {props.importing ? "Importing…" : "Import .zip…"}
            </button>
          )}
          {props.onWriteAgents && (
            <button type="button" title="Ask the agent to describe this project for coding agents" disabled={props.busy} onClick={props.onWriteAgents}>
              Write AGENTS.md
            </button>
          )}
          <button type="button" onClick={props.onCloseFolder}>
            Close folder
          </button>
        </div>
      </>
    );
  } else if (props.missing) {
    body = (
      <>
        <div className="workspace-head">
          <Icon name="folder" size={15} />
          <span className="workspace-label">{props.missing.label}</span>
        </div>
        <p className="file-error workspace-missing" role="status">
          This chat's folder isn't on this computer: it was moved or deleted, or opened on another computer. Choose it again to keep working in it.
        </p>
        <div className="workspace-actions">
          <button type="button" className="primary" onClick={props.onChoose}>
            Choose the folder…
          </button>
          <button type="button" onClick={props.onCloseFolder}>
            Work without a folder
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <p className="muted">Open a folder to ask about the code or files in it. Its path stays on this computer.</p>
        <div className="workspace-actions">
          <button type="button" className="primary" onClick={props.onChoose}>
            Open a folder…
          </button>
          {props.onImport && (
            <button type="button" disabled={props.importing} onClick={props.onImport}>
              {props.importing ? "Importing…" : "Import .zip…"}
            </button>
          )}
        </div>
      </>
    );
  }

  return (
    <aside className="files-panel workspace-panel" aria-label="Workspace">
      <header className="panel-head">
        <strong>Workspace</strong>
        <button type="button" className="icon-button" aria-label="Hide workspace" onClick={props.onHide}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      <div className="panel-body">
        {props.folderError !== null && (
          <p className="file-error" role="alert">
            {props.folderError}
          </p>
        )}
        {body}
        <RecentFolders recent={props.recent} openId={open?.id} onOpen={props.onOpenRecent} />
      </div>
    </aside>
  );
}
