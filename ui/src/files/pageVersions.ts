// The versions of one page among a chat's files: "report.html", "report-v2.html", "report-v3.htm" are
// one page, shown as its latest file with the earlier ones under it.

import type { FileRef } from "../transcript/transcript";

export interface VersionGroup<F extends FileRef = FileRef> {
  latest: F;
  /** Newest first. */
  earlier: F[];
}

const VERSION = /^(.*?)(?:-v(\d+))?\.html?$/i;

/** The page and version of a file that is a version of a page, else null. */
export function pageVersion(file: FileRef): { page: string; version: number } | null {
  if (file.mime !== "text/html") return null;
  const m = VERSION.exec(file.name);
  if (!m) return null;
  return { page: m[1] ?? "", version: m[2] === undefined ? 1 : Number(m[2]) };
}

export function groupPageVersions<F extends FileRef>(files: readonly F[]): VersionGroup<F>[] {
  const groups: { files: { file: F; version: number }[] }[] = [];
  const byPage = new Map<string, { files: { file: F; version: number }[] }>();
  for (const file of files) {
    const v = pageVersion(file);
    if (v === null) {
      groups.push({ files: [{ file, version: 1 }] });
      continue;
    }
    let group = byPage.get(v.page);
    if (!group) {
      group = { files: [] };
      byPage.set(v.page, group);
      groups.push(group);
    }
    group.files.push({ file, version: v.version });
  }
  return groups.map((g) => {
    // A stable sort: files of equal version keep their order.
    const sorted = [...g.files].sort((a, b) => b.version - a.version).map((x) => x.file);
    const [latest, ...earlier] = sorted as [F, ...F[]];
    return { latest, earlier };
  });
}
