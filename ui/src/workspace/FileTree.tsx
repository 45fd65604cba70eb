// The folder's files as a tree; each folder's listing is read when it opens.

import { useEffect, useState } from "react";
import { errorText, isObject, list, obj, text } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";

export interface TreeEntry {
  path: string;
  type: "dir" | "file" | "symlink" | string;
}

export type TreeBridge = { workspaceTree(id: string, path: string): Promise<unknown> };

type Listing = { state: "loading" } | { state: "error"; error: string } | { state: "ready"; entries: TreeEntry[]; truncated: boolean };

const name = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const indent = (level: number) => ({ paddingLeft: 6 + 14 * level });

function TreeRow({ bridge, folderId, entry, level }: { bridge: TreeBridge; folderId: string; entry: TreeEntry; level: number }) {
  const [open, setOpen] = useState(false);
  if (entry.type !== "dir") {
    return (
      <div className="tree-row file" role="treeitem" title={entry.path} style={indent(level)}>
        <span className="tree-chevron" />
        <Icon name="document" size={13} />
        <span className="tree-name">{name(entry.path) + (entry.type === "symlink" ? " ↗" : "")}</span>
      </div>
    );
  }
  return (
    <>
      <button
        type="button"
        className={`tree-row dir${open ? " open" : ""}`}
        role="treeitem"
        aria-expanded={open}
        title={entry.path}
        style={indent(level)}
        onClick={() => setOpen(!open)}
      >
        <span className="tree-chevron">
          <Icon name="chevron" size={12} />
        </span>
        <Icon name="folder" size={13} />
        <span className="tree-name">{name(entry.path)}</span>
      </button>
      {open && <TreeListing bridge={bridge} folderId={folderId} path={entry.path} level={level + 1} />}
    </>
  );
}

export function TreeListing({ bridge, folderId, path, level }: { bridge: TreeBridge; folderId: string; path: string; level: number }) {
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const view = useLive();
  useEffect(() => {
    bridge.workspaceTree(folderId, path).then(
      (answer) => {
        if (view.gone) return;
        const o = obj(answer);
        const entries = list(o["entries"])
          .filter(isObject)
          .map((e) => ({ path: text(e["path"]) ?? "", type: text(e["type"]) ?? "file" }));
        setListing({ state: "ready", entries, truncated: o["truncated"] === true });
      },
      (e) => !view.gone && setListing({ state: "error", error: errorText(e) }),
    );
  }, [bridge, folderId, path, view]);

  if (listing.state === "loading") return <div className="tree-note muted" style={indent(level)}>Loading…</div>;
  if (listing.state === "error") {
    return (
      <div className="tree-note file-error" style={indent(level)}>
        {listing.error}
      </div>
    );
  }
  return (
    <>
      {level === 0 && listing.entries.length === 0 && <div className="tree-note muted">This folder is empty.</div>}
      {listing.entries.map((e) => (
        <TreeRow key={e.path} bridge={bridge} folderId={folderId} entry={e} level={level} />
      ))}
      {listing.truncated && (
        <div className="tree-note muted" style={indent(level)}>
          More files not shown
        </div>
      )}
    </>
  );
}
