// The sentences the folder controls show after a zip export or import, from the summaries the
// native side answers.

import { isObject, obj, text, type JsonObject } from "../json";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function count(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** "Saved shop.zip: 10 files, with a DEPLOY.md; left out 1 secret file and dependency and build folders." */
export function exportStatus(summary: unknown): string {
  const s: JsonObject = obj(summary);
  const left = obj(s["left_out"]);
  const parts: string[] = [];
  const secrets = Array.isArray(left["secrets"]) ? left["secrets"].length : 0;
  if (secrets > 0) parts.push(plural(secrets, "secret file"));
  if (Array.isArray(left["folders"]) && left["folders"].length > 0) parts.push("dependency and build folders");
  const guide = text(s["deploy_md"]) === "kept" ? "your" : "a";
  const leftOut = parts.length > 0 ? `; left out ${parts.join(" and ")}` : "";
  return `Saved ${text(s["name"]) ?? "the zip"}: ${plural(count(s["files"]), "file")}, with ${guide} DEPLOY.md${leftOut}.`;
}

/** "Imported 12 files into shop (3 left out)." */
export function importStatus(summary: unknown): string {
  const s = isObject(summary) ? summary : {};
  const skipped = count(s["skipped_count"]);
  const folder = text(s["folder"]) ?? "the new folder";
  return `Imported ${plural(count(s["files"]), "file")} into ${folder}${skipped > 0 ? ` (${skipped} left out)` : ""}.`;
}
