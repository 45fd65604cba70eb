import "./files.css";

import { useEffect, useState } from "react";
import { errorText, isObject, list, num, text } from "../json";
import { Icon } from "../icons/Icon";
import { FormError } from "../widgets/FormError";
import type { FileRef } from "../transcript/transcript";
import { groupPageVersions, type VersionGroup } from "./pageVersions";
import { FileCard, type FileCardBridge } from "./FileCard";

export interface ChatFile extends FileRef {
  size?: number;
  kind: string;
}

export interface FilesPanelBridge extends FileCardBridge {
  listFiles(sessionId: string): Promise<unknown>;
}

export interface FilesPanelProps {
  sessionId: string | null;
  /** Raised by the shell whenever the chat's files may have changed. */
  version: number;
  backend: FilesPanelBridge;
  onClose: () => void;
  onPreview?: ((file: FileRef) => void) | undefined;
}

function chatFiles(answer: unknown): ChatFile[] {
  const out: ChatFile[] = [];
  for (const f of list(answer)) {
    if (!isObject(f)) continue;
    const id = text(f["file_id"]);
    if (id === undefined) continue;
    const file: ChatFile = { file_id: id, name: text(f["name"]) ?? id, mime: text(f["mime"]) ?? "", kind: text(f["kind"]) ?? "" };
    const size = num(f["size"]);
    if (size !== undefined) file.size = size;
    out.push(file);
  }
  return out;
}

function Group({ group, props }: { group: VersionGroup<ChatFile>; props: FilesPanelProps }) {
  const card = (f: ChatFile) => (
    <FileCard
      key={f.file_id}
      fileId={f.file_id}
      name={f.name}
      mime={f.mime}
      size={f.size}
      backend={props.backend}
      onPreview={props.onPreview}
    />
  );
  const n = group.earlier.length;
  return (
    <>
      {card(group.latest)}
      {n > 0 && (
        <details className="file-versions">
          <summary>{n === 1 ? "1 earlier version" : `${n} earlier versions`}</summary>
          {group.earlier.map(card)}
        </details>
      )}
    </>
  );
}

function Section({ title, files, props }: { title: string; files: ChatFile[]; props: FilesPanelProps }) {
  if (files.length === 0) return null;
  return (
    <section className="files-section">
      <h2 className="panel-section">{title}</h2>
      {groupPageVersions(files).map((g) => (
        <Group key={g.latest.file_id} group={g} props={props} />
      ))}
    </section>
  );
}

export function FilesPanel(props: FilesPanelProps) {
  const { sessionId, version, backend } = props;
  const [files, setFiles] = useState<ChatFile[]>([]);
  const [error, setError] = useState<string | null>(null);

  // Another chat's list never shows under this one.
  useEffect(() => {
    setFiles([]);
    setError(null);
  }, [sessionId]);

  useEffect(() => {
    if (sessionId === null) {
      setFiles([]);
      return;
    }
    let current = true;
    backend.listFiles(sessionId).then(
      (answer) => {
        if (!current) return;
        setFiles(chatFiles(answer));
        setError(null);
      },
      (e: unknown) => {
        // The last list stays.
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [sessionId, version, backend]);

  const saved = files.filter((f) => f.kind === "output");
  const uploaded = files.filter((f) => f.kind === "upload");
  return (
    <aside className="files-panel" aria-label="Files">
      <header className="panel-head">
        <strong>Files</strong>
        <button type="button" className="icon-button" aria-label="Close files" title="Close files" onClick={props.onClose}>
          <Icon name="cross" size={15} />
        </button>
      </header>
      <div className="panel-body">
        <FormError text={error} className="file-error" />
        {files.length === 0 && error === null && (
          <p className="muted">No files in this chat yet. Attach one, or ask me to save an answer as a PDF.</p>
        )}
        <Section title="Saved" files={saved} props={props} />
        <Section title="Uploaded" files={uploaded} props={props} />
      </div>
    </aside>
  );
}
