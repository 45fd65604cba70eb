// The agent's client-call kinds: one table with a display label and flags per kind, the kind sets the
// call runner orders by, and the one-line texts of a call (its label) and of its result (its summary).

import { isObject, list, num, obj, text, type JsonObject } from "../json";

export interface ClientCallKindInfo {
  args: string;
  label: string;
  anywhere: boolean;
  approval: boolean;
  askable: boolean;
  changing: boolean;
  read_only: boolean;
  rule: "command" | "edit" | null;
}

type Row = [args: string, label: string, flags: string, rule: "command" | "edit" | null];

// Flags: a = anywhere, p = approval, k = askable, c = changing, r = read_only.
const ROWS: Record<string, Row> = {
  "browser.fetch": ["FetchArgs", "Open a page", "k", null],
  "browser.screenshot": ["ShotArgs", "Screenshot a page", "k", null],
  "cmd.check": ["CheckArgs", "Check the project", "kc", "command"],
  "cmd.list": ["NoArgs", "List background commands", "", null],
  "cmd.output": ["OutputArgs", "Read a background command's output", "", null],
  "cmd.run": ["RunArgs", "Run a command", "kc", "command"],
  "cmd.start": ["StartArgs", "Start a background command", "kc", "command"],
  "cmd.stop": ["StopArgs", "Stop a background command", "c", null],
  "env.set": ["EnvArgs", "Connect the app to its squad (.env)", "c", null],
  "fs.delete": ["DeleteArgs", "Delete a file", "akc", "edit"],
  "fs.edit": ["EditArgs", "Edit a file", "akc", "edit"],
  "fs.extract": ["ExtractArgs", "Extract an archive", "akc", "edit"],
  "fs.list": ["ListArgs", "List files", "ar", null],
  "fs.read": ["ReadArgs", "Read a file", "ar", null],
  "fs.save": ["SaveArgs", "Save a file", "akc", "edit"],
  "fs.search": ["SearchArgs", "Search files", "ar", null],
  "fs.write": ["WriteArgs", "Write a file", "akc", "edit"],
  "git.commit": ["CommitArgs", "Git commit", "kc", "command"],
  "git.diff": ["DiffArgs", "Git diff", "r", null],
  "git.push": ["PushArgs", "Git push", "p", null],
  "git.status": ["NoArgs", "Git status", "r", null],
  "runtime.install": ["RuntimeArgs", "Install a runtime", "k", "command"],
  "skill.read": ["SkillReadArgs", "Read a skill", "", null],
  "skill.run": ["SkillRunArgs", "Run a skill's script", "kc", "command"],
  "workspace.export": ["ExportArgs", "Export the folder as a .zip", "", null],
  "workspace.import": ["ImportArgs", "Import a .zip as a new folder", "", null],
  "workspace.pack": ["PackArgs", "Export the folder as a .zip", "", null],
  "workspace.switch": ["SwitchArgs", "Move the chat to another folder", "p", null],
};

export const CLIENT_CALL_KINDS: Readonly<Record<string, ClientCallKindInfo>> = Object.fromEntries(
  Object.entries(ROWS).map(([kind, [args, label, flags, rule]]) => [
    kind,
    {
      args,
      label,
      anywhere: flags.includes("a"),
      approval: flags.includes("p"),
      askable: flags.includes("k"),
      changing: flags.includes("c"),
      read_only: flags.includes("r"),
      rule,
    },
  ]),
);

export function kindInfo(kind: string): ClientCallKindInfo | undefined {
  return Object.hasOwn(CLIENT_CALL_KINDS, kind) ? CLIENT_CALL_KINDS[kind] : undefined;
}

const kindsWhere = (flag: "read_only" | "changing") =>
  new Set(Object.keys(CLIENT_CALL_KINDS).filter((k) => CLIENT_CALL_KINDS[k]?.[flag] === true));

/** Consecutive calls of these kinds run side by side. */
export const READ_ONLY_KINDS: ReadonlySet<string> = kindsWhere("read_only");
/** Answers of these kinds may have changed the folder's files, settings or instructions. */
export const CHANGING_KINDS: ReadonlySet<string> = kindsWhere("changing");
/** The kinds that run without an open folder. */
export const FOLDERLESS_KINDS: ReadonlySet<string> = new Set(["browser.fetch", "browser.screenshot"]);
/** The kinds whose results carry the instruction files of the subfolders they touched. */
export const NESTED_INSTRUCTION_KINDS: ReadonlySet<string> = new Set([
  "fs.list",
  "fs.search",
  "cmd.run",
  "fs.read",
  "fs.write",
  "fs.edit",
  "fs.delete",
  "fs.save",
  "fs.extract",
]);

const str = (o: JsonObject, key: string): string => text(o[key]) ?? "";
const has = (o: JsonObject, key: string): boolean => str(o, key) !== "";
const isSet = (o: JsonObject, key: string): boolean => Boolean(o[key]);

/** The one-line label of a call, shown on its row while it runs and afterwards. */
export function callLabel(kind: string, args: unknown): string {
  const a = obj(args);
  const s = (key: string) => str(a, key);
  switch (kind) {
    case "fs.list":
      return `List ${has(a, "path") ? s("path") : "the folder"}`;
    case "fs.read": {
      const start = num(a["start_line"]);
      return `Read ${s("path")}` + (start !== undefined && start > 1 ? ` from line ${start}` : "");
    }
    case "fs.search":
      return (
        `Search “${s("pattern")}”` +
        (has(a, "path") ? ` in ${s("path")}` : "") +
        (has(a, "glob") ? ` (${s("glob")})` : "")
      );
    case "fs.write":
      return `Write ${s("path")}`;
    case "fs.edit":
      return `Edit ${s("path")}`;
    case "fs.delete":
      return `Delete ${s("path")}`;
    case "fs.extract":
      return `Extract ${s("path")}`;
    case "fs.save":
      return `${has(a, "url") || has(a, "ticket") ? "Download" : "Save"} ${s("path")}`;
    case "cmd.run":
      return `Run ${s("command")}`;
    case "cmd.start":
      return `Start ${s("command")}`;
    case "cmd.output":
      return `Output of ${s("id")}`;
    case "cmd.stop":
      return `Stop ${s("id")}`;
    case "skill.run": {
      const extra = list(a["args"]).map((x) => String(x));
      return `Run /${s("handle")} ${s("script")}` + (extra.length > 0 ? ` ${extra.join(" ")}` : "");
    }
    case "skill.read":
      return `Read /${s("handle")}` + (has(a, "file") ? ` ${s("file")}` : "");
    case "git.diff":
      return "Git diff" + (has(a, "path") ? ` of ${s("path")}` : "") + (isSet(a, "staged") ? " (staged)" : "");
    case "git.push":
      return "Git push" + (has(a, "remote") ? ` to ${s("remote")}` : "");
    case "workspace.pack":
    case "workspace.export":
      return "Export the folder as a .zip" + (isSet(a, "include_git") ? " (with git history)" : "");
    case "runtime.install":
      return has(a, "name") ? `Install ${s("name")}` : "Install a runtime";
    case "browser.fetch":
      return `Open ${s("url")}`;
    case "browser.screenshot":
      return `Screenshot ${s("url")} (${has(a, "viewport") ? s("viewport") : "desktop"}${isSet(a, "full_page") ? ", full page" : ""})`;
    case "workspace.switch":
      if (s("mode") === "open") return `Move the chat to ${s("name")}`;
      return `Move the chat to a new folder ${s("name")}` + (isSet(a, "bring_files") ? " (with its files)" : "");
    default:
      return kindInfo(kind)?.label ?? kind;
  }
}

/** "1 file", "0 files", "2 files". */
function count(n: number, singular: string, plural: string): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

function size(bytes: number): string {
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const LOCAL_APP_URL = /^http:\/\/(localhost|127\.0\.0\.1):\d{1,5}\/?$/;

/** The local app that a `cmd.run` result previews on this computer, if any. */
export function previewUrlOf(kind: string, value: unknown): string | undefined {
  if (kind !== "cmd.run" || !isObject(value)) return undefined;
  for (const p of list(value["preview"])) {
    const url = isObject(p) ? text(p["url"]) : undefined;
    if (url !== undefined && LOCAL_APP_URL.test(url)) return url;
  }
  return undefined;
}

/** The one-line summary of a call's result, shown on the finished row and sent with the answer. */
export function callSummary(kind: string, value: unknown): string | null {
  if (!isObject(value)) return null;
  const v = value;
  const n = (key: string) => num(v[key]) ?? 0;
  const s = (key: string) => str(v, key);
  const items = (key: string) => list(v[key]).length;
  const plus = isSet(v, "truncated") ? "+" : "";
  const exit = () => (num(v["exit_code"]) !== undefined ? String(v["exit_code"]) : "?");
  const seconds = () => (num(v["duration_s"]) !== undefined ? ` · ${String(v["duration_s"])}s` : "");
  switch (kind) {
    case "fs.list":
      return count(items("entries"), "entry", "entries") + plus;
    case "fs.read": {
      const lines = n("lines");
      if (lines === 0) return "empty";
      const start = num(v["start_line"]) ?? 1;
      return `lines ${start}–${start + lines - 1} of ${n("total_lines")}`;
    }
    case "fs.search":
      return count(items("matches"), "match", "matches") + plus;
    case "git.status":
      if (isSet(v, "clean")) return "clean";
      return count(num(v["changed"]) ?? items("entries"), "change", "changes");
    case "git.diff":
      if (isSet(v, "empty")) return "no changes";
      return count((s("diff").match(/\n/g) ?? []).length, "line", "lines") + plus;
    case "fs.write":
      return (isSet(v, "created") ? "created, " : "") + count(n("lines"), "line", "lines");
    case "fs.edit":
      return count(n("replaced"), "replacement", "replacements");
    case "fs.delete":
      return s("deleted") === "folder" ? `folder, ${count(n("files"), "file", "files")}` : "deleted";
    case "fs.save":
      return size(n("bytes")) + (s("source") === "link" ? ", from the app's link" : "");
    case "fs.extract":
    case "workspace.import":
      return `${count(n("files"), "file", "files")} into ${s("folder")}`;
    case "browser.fetch": {
      const status = num(v["status"]) !== undefined ? String(v["status"]) : "?";
      const libraries = list(v["libraries"]).slice(0, 4).map((x) => String(x));
      return (
        `HTTP ${status}, ${count(s("text").length, "character", "characters")}` +
        (libraries.length > 0 ? `, ${libraries.join(", ")}` : "")
      );
    }
    case "browser.screenshot": {
      const over = num(v["overflow_x"]);
      return count(items("images"), "image", "images") + (over !== undefined && over > 0 ? ` · ${over}px too wide` : "");
    }
    case "skill.read":
      return count(s("text").length, "character", "characters") + (isSet(v, "cut") ? "+" : "");
    case "cmd.run":
    case "skill.run":
      if (isSet(v, "timed_out")) return "timed out" + seconds();
      return (
        `exit ${exit()}` +
        seconds() +
        (isSet(v, "truncated") ? " · output cut" : "") +
        (kind === "cmd.run" && previewUrlOf(kind, v) !== undefined ? " · preview" : "")
      );
    case "cmd.check":
      if (v["ran"] === false) return s("reason") === "off" ? "checks off" : "no check found";
      if (isSet(v, "timed_out")) return "timed out" + seconds();
      if (v["exit_code"] === 0) return "passed" + seconds();
      return `failed · exit ${exit()}`;
    case "cmd.start":
      // `stopped`: the state of a command the user or the agent stopped since (a list entry's).
      if (isSet(v, "running")) return `${s("id")} running`;
      return isSet(v, "stopped") ? `${s("id")} stopped` : `${s("id")} ended · exit ${exit()}`;
    case "cmd.output":
      return isSet(v, "running") ? "running" : `ended · exit ${exit()}`;
    case "cmd.stop":
      return isSet(v, "stopped") ? "stopped" : "had already ended";
    case "cmd.list":
      return count(items("processes"), "command", "commands");
    case "git.commit":
      return `${s("commit")} on ${s("branch")}, ${count(n("files"), "file", "files")}`;
    case "git.push":
      if (isSet(v, "up_to_date")) return `${s("branch")} already on ${s("remote")}`;
      return `${s("branch")} to ${s("remote")}, ${count(n("commits"), "commit", "commits")}`;
    case "workspace.pack":
    case "workspace.export": {
      const secrets = list(obj(v["left_out"])["secrets"]).length;
      return (
        `${s("name")}, ${count(n("files"), "file", "files")}, ${size(n("size"))}` +
        (secrets > 0 ? `, ${count(secrets, "secret", "secrets")} left out` : "")
      );
    }
    case "env.set":
      return count(items("keys"), "variable", "variables");
    case "workspace.switch":
      if (isSet(v, "created") || s("mode") === "new") {
        return s("label") + (isSet(v, "copied") ? `, ${count(n("copied"), "file", "files")} copied` : "");
      }
      return `opened ${s("label")}`;
    default:
      return null;
  }
}
