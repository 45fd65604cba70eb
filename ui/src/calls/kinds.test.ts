import {
  CHANGING_KINDS,
  CLIENT_CALL_KINDS,
  READ_ONLY_KINDS,
  callLabel,
  callSummary,
  kindInfo,
  previewUrlOf,
} from "./kinds";

describe("kind table", () => {
  it("holds the 28 kinds with their flags", () => {
    expect(Object.keys(CLIENT_CALL_KINDS)).toHaveLength(28);
    expect(kindInfo("fs.write")).toEqual({
      args: "WriteArgs",
      label: "Write a file",
      anywhere: true,
      approval: false,
      askable: true,
      changing: true,
      read_only: false,
      rule: "edit",
    });
    expect(kindInfo("git.push")?.approval).toBe(true);
    expect(kindInfo("cmd.run")?.rule).toBe("command");
    // Names inherited from Object's prototype are not kinds.
    expect(kindInfo("toString")).toBeUndefined();
    expect(callLabel("constructor", {})).toBe("constructor");
  });

  it("derives the read-only and changing sets from the flags", () => {
    expect([...READ_ONLY_KINDS].sort()).toEqual(["fs.list", "fs.read", "fs.search", "git.diff", "git.status"]);
    expect([...CHANGING_KINDS].sort()).toEqual([
      "cmd.check",
      "cmd.run",
      "cmd.start",
      "cmd.stop",
      "env.set",
      "fs.delete",
      "fs.edit",
      "fs.extract",
      "fs.save",
      "fs.write",
      "git.commit",
      "skill.run",
    ]);
  });
});

describe("callLabel", () => {
  it.each([
    ["fs.list", {}, "List the folder"],
    ["fs.list", { path: "src" }, "List src"],
    ["fs.read", { path: "a.ts", start_line: 1 }, "Read a.ts"],
    ["fs.read", { path: "a.ts", start_line: 40 }, "Read a.ts from line 40"],
    ["fs.search", { pattern: "x", path: "src" }, "Search “x” in src"],
    ["fs.search", { pattern: "x", glob: "*.ts" }, "Search “x” (*.ts)"],
    ["fs.save", { path: "a.pdf", url: "https://e/a.pdf" }, "Download a.pdf"],
    ["fs.save", { path: "a.pdf" }, "Save a.pdf"],
    ["cmd.run", { command: "npm test" }, "Run npm test"],
    ["cmd.output", { id: "p1" }, "Output of p1"],
    ["skill.run", { handle: "pdf", script: "fill.py", args: ["a", 2] }, "Run /pdf fill.py a 2"],
    ["skill.run", { handle: "pdf", script: "fill.py", args: [] }, "Run /pdf fill.py"],
    ["skill.read", { handle: "pdf", file: "REF.md" }, "Read /pdf REF.md"],
    ["git.diff", { path: "a", staged: true }, "Git diff of a (staged)"],
    ["git.push", { remote: "origin" }, "Git push to origin"],
    ["workspace.export", { include_git: true }, "Export the folder as a .zip (with git history)"],
    ["runtime.install", {}, "Install a runtime"],
    ["browser.screenshot", { url: "http://x" }, "Screenshot http://x (desktop)"],
    ["browser.screenshot", { url: "http://x", viewport: "mobile", full_page: true }, "Screenshot http://x (mobile, full page)"],
    ["workspace.switch", { mode: "open", name: "shop" }, "Move the chat to shop"],
    ["workspace.switch", { mode: "new", name: "shop", bring_files: true }, "Move the chat to a new folder shop (with its files)"],
    ["env.set", {}, "Connect the app to its squad (.env)"],
    ["something.else", {}, "something.else"],
    // A member of the wrong type reads as absent.
    ["fs.write", { path: 7 }, "Write "],
  ])("%s %j", (kind, args, label) => {
    expect(callLabel(kind, args)).toBe(label);
  });
});

describe("callSummary", () => {
  it.each([
    ["fs.list", { entries: [1, 2], truncated: true }, "2 entries+"],
    ["fs.list", { entries: [1] }, "1 entry"],
    ["fs.read", { start_line: 5, lines: 20, total_lines: 100 }, "lines 5–24 of 100"],
    ["fs.read", { lines: 3, total_lines: 3 }, "lines 1–3 of 3"],
    ["fs.read", { lines: 0, total_lines: 0 }, "empty"],
    ["fs.search", { matches: [] }, "0 matches"],
    ["git.status", { changed: 1 }, "1 change"],
    ["git.status", { changed: 0 }, "0 changes"],
    ["git.status", { entries: [1, 2, 3] }, "3 changes"],
    ["git.status", { clean: true }, "clean"],
    ["git.diff", { diff: "a\nb\n", truncated: true }, "2 lines+"],
    ["git.diff", { empty: true }, "no changes"],
    ["fs.write", { created: true, lines: 1 }, "created, 1 line"],
    ["fs.edit", { replaced: 2 }, "2 replacements"],
    ["fs.delete", { deleted: "folder", files: 4 }, "folder, 4 files"],
    ["fs.delete", { deleted: "file" }, "deleted"],
    ["fs.save", { bytes: 500 }, "1 KB"],
    ["fs.save", { bytes: 3_670_016, source: "link" }, "3.5 MB, from the app's link"],
    ["fs.extract", { files: 3, folder: "out" }, "3 files into out"],
    ["browser.fetch", { status: 200, text: "abc", libraries: ["a", "b", "c", "d", "e"] }, "HTTP 200, 3 characters, a, b, c, d"],
    ["browser.fetch", { text: "" }, "HTTP ?, 0 characters"],
    ["browser.screenshot", { images: [1], overflow_x: 40 }, "1 image · 40px too wide"],
    ["skill.read", { text: "ab", cut: true }, "2 characters+"],
    ["cmd.run", { exit_code: 0, duration_s: 1.5, truncated: true }, "exit 0 · 1.5s · output cut"],
    ["cmd.run", { timed_out: true, duration_s: 30, truncated: true }, "timed out · 30s"],
    ["cmd.run", { exit_code: 0, preview: [{ url: "http://localhost:3000" }] }, "exit 0 · preview"],
    ["cmd.run", { exit_code: 0, preview: [{ url: "http://localhost:3000/app" }] }, "exit 0"],
    ["skill.run", { exit_code: 0, preview: [{ url: "http://localhost:3000" }] }, "exit 0"],
    ["skill.run", {}, "exit ?"],
    ["cmd.check", { ran: false, reason: "off" }, "checks off"],
    ["cmd.check", { ran: false }, "no check found"],
    ["cmd.check", { ran: true, exit_code: 0, duration_s: 2 }, "passed · 2s"],
    ["cmd.check", { ran: true, exit_code: 2 }, "failed · exit 2"],
    ["cmd.start", { id: "p1", running: true }, "p1 running"],
    ["cmd.start", { id: "p1", exit_code: 1 }, "p1 ended · exit 1"],
    ["cmd.start", { id: "p1", exit_code: 1, stopped: true }, "p1 stopped"],
    ["cmd.output", {}, "ended · exit ?"],
    ["cmd.stop", {}, "had already ended"],
    ["cmd.list", { processes: [1] }, "1 command"],
    ["git.commit", { commit: "abc1234", branch: "main", files: 1 }, "abc1234 on main, 1 file"],
    ["git.push", { branch: "main", remote: "origin", up_to_date: true }, "main already on origin"],
    ["git.push", { branch: "main", remote: "origin", commits: 2 }, "main to origin, 2 commits"],
    ["workspace.pack", { name: "shop.zip", files: 10, size: 2048, left_out: { secrets: [".env"] } }, "shop.zip, 10 files, 2 KB, 1 secret left out"],
    ["env.set", { keys: ["A", "B"] }, "2 variables"],
    ["workspace.switch", { mode: "new", label: "shop", copied: 3 }, "shop, 3 files copied"],
    ["workspace.switch", { mode: "open", label: "shop" }, "opened shop"],
    ["runtime.install", { ok: true }, null],
    ["fs.read", "not an object", null],
    ["fs.list", [1, 2], null],
  ])("%s %j", (kind, value, summary) => {
    expect(callSummary(kind, value)).toBe(summary);
  });
});

describe("previewUrlOf", () => {
  it.each([
    ["http://localhost:3000", "http://localhost:3000"],
    ["http://127.0.0.1:5173/", "http://127.0.0.1:5173/"],
    ["http://localhost:3000/app", undefined],
    ["https://localhost:3000", undefined],
    ["http://example.com:3000", undefined],
    ["http://localhost:123456", undefined],
  ])("%s", (url, found) => {
    expect(previewUrlOf("cmd.run", { preview: [{ url: "nope" }, { url }] })).toBe(found);
  });

  it("reads cmd.run only", () => {
    expect(previewUrlOf("cmd.start", { preview: [{ url: "http://localhost:3000" }] })).toBeUndefined();
  });
});
