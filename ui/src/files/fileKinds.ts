// What a chat file is called in the window: its kind label and icon by media type, and its size.

export interface FileKind {
  /** The line under the name: the label, or the media type itself for any other type. */
  label: string;
  /** Three letters in the icon. */
  icon: string;
  /** The icon's kind class, after `kind-`. */
  cls: string;
}

const KINDS: Record<string, string> = {
  "application/pdf": "PDF",
  "text/markdown": "Markdown",
  "text/html": "Page",
  "text/csv": "CSV",
  "text/plain": "Text",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "Word",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "Excel",
};

function mediaType(mime: string): string {
  return (mime.split(";", 1)[0] ?? "").trim().toLowerCase();
}

export function fileKind(mime: string): FileKind {
  const label = KINDS[mediaType(mime)];
  if (label === undefined) return { label: mime, icon: "FIL", cls: "file" };
  return { label, icon: label.slice(0, 3).toUpperCase(), cls: label.toLowerCase() };
}

/** A page is shown in the window; its media type may carry parameters ("text/html; charset=utf-8"). */
export function isPage(mime: string): boolean {
  return mediaType(mime) === "text/html";
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
