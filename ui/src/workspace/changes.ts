// The chat's changes in its folder, as the workspace panel reads and undoes them.

import { isObject, list, obj, text } from "../json";

export interface Change {
  path: string;
  change: "created" | "modified" | "deleted" | string;
  changedSince: boolean;
}

export interface Diff {
  binary: boolean;
  lines: string[];
  truncated: boolean;
}

export interface UndoResult {
  undone: string[];
  left: { path: string; changedSince: boolean; error: string }[];
}

export const CHANGE_MARKS: Record<string, string> = { created: "A", modified: "M", deleted: "D" };

export function changesOf(v: unknown): Change[] {
  return list(v)
    .filter(isObject)
    .map((c) => ({ path: text(c["path"]) ?? "", change: text(c["change"]) ?? "modified", changedSince: c["changed_since"] === true }));
}

export function diffOf(v: unknown): Diff {
  const o = obj(v);
  return { binary: o["binary"] === true, lines: list(o["lines"]).map((l) => String(l)), truncated: o["truncated"] === true };
}

export function undoResultOf(v: unknown): UndoResult {
  const o = obj(v);
  return {
    undone: list(o["undone"]).filter((p): p is string => typeof p === "string"),
    left: list(o["left"])
      .filter(isObject)
      .map((l) => ({ path: text(l["path"]) ?? "", changedSince: l["changed_since"] === true, error: text(l["error"]) ?? "" })),
  };
}

export interface UndoBridge {
  changesUndo(workspaceId: string, sessionId: string, path: string | null, force: boolean): Promise<unknown>;
  confirm(message: string): Promise<boolean>;
}

/**
 * Undoes one path, or every change with none. Files edited since the agent's change are undone only
 * after the user says yes; what is left for another reason is the error line.
 */
export async function undoChanges(
  bridge: UndoBridge,
  workspaceId: string,
  chatId: string,
  path: string | null,
): Promise<{ result: UndoResult; error: string }> {
  let result = undoResultOf(await bridge.changesUndo(workspaceId, chatId, path, false));
  const edited = result.left.filter((l) => l.changedSince).map((l) => l.path);
  if (edited.length > 0) {
    const yes = await bridge.confirm(`${edited.join(", ")} changed after Larkspur's change. Undo anyway and lose that change?`);
    if (yes) {
      const first = result.undone;
      result = undoResultOf(await bridge.changesUndo(workspaceId, chatId, path, true));
      result.undone = [...new Set([...first, ...result.undone])];
    }
  }
  const error = result.left
    .filter((l) => !l.changedSince)
    .map((l) => `${l.path}: ${l.error || "not undone"}`)
    .join("; ");
  return { result, error };
}
