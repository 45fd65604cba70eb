import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import type { RecentFolder } from "../state/localState";
import { undoChanges } from "./changes";
import { ZipExport, type ZipExportBridge } from "../folders/zipExport";
import { WorkspacePanel, type WorkspaceBridge, type WorkspacePanelProps } from "./WorkspacePanel";

const folder: RecentFolder = { id: "w1", label: "shop", path: "/srv/shop", exists: true, check: false, rules: ["cmd.run: make"] };

function bridge(over: Partial<Record<keyof WorkspaceBridge | keyof ZipExportBridge, (...a: never[]) => unknown>> = {}) {
  const calls: [string, unknown[]][] = [];
  const base: Record<string, (...a: never[]) => unknown> = {
    workspaceTree: (_id: string, path: string) =>
      path === ""
        ? { entries: [{ path: "src", type: "dir" }, { path: "link", type: "symlink" }, { path: "README.md", type: "file" }], truncated: false }
        : { entries: [{ path: "src/main.ts", type: "file" }], truncated: true },
    changesList: () => [
      { path: "a.txt", change: "modified", changed_since: false },
      { path: "b.txt", change: "created", changed_since: true },
    ],
    changesDiff: () => ({ binary: false, lines: ["@@ -1 +1 @@", "-old", "+new"], truncated: true }),
    changesUndo: () => ({ undone: ["a.txt"], left: [] }),
    confirm: () => false,
    backgroundList: () => [],
    backgroundStop: () => undefined,
    setWorkspaceCheck: () => undefined,
    permissions: () => ({ rules: ["cmd.run: make", "fs.write: docs/*"] }),
    allowRule: () => undefined,
    disallowRule: () => undefined,
    exportZip: () => null,
    ...over,
  };
  const b: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(base)) {
    b[name] = async (...args: never[]) => {
      calls.push([name, args]);
      return await fn(...args);
    };
  }
  return { bridge: b as unknown as WorkspaceBridge & ZipExportBridge, called: (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]) };
}

function panel(b: WorkspaceBridge & ZipExportBridge, over: Partial<WorkspacePanelProps> = {}) {
  const props: WorkspacePanelProps = {
    open: folder,
    missing: null,
    recent: [folder, { id: "w2", label: "old", path: "/srv/old", exists: false }, { id: "w3", label: "blog", path: "/srv/blog", exists: true }],
    bridge: b,
    folderError: null,
    chatId: "c1",
    version: 0,
    busy: false,
    exports: new ZipExport(b),
    onChoose: vi.fn(),
    onOpenRecent: vi.fn(),
    onCloseFolder: vi.fn(),
    onHide: vi.fn(),
    ...over,
  };
  return { ...render(<WorkspacePanel {...props} />), props };
}

describe("the workspace panel", () => {
  it("shows the folder's tree and opens a folder row into its own listing", async () => {
    const b = bridge();
    const { props } = panel(b.bridge);
    await act(() => settle());
    const tree = screen.getByRole("tree", { name: "Files in shop" });
    expect(within(tree).getAllByRole("treeitem").map((r) => r.textContent)).toEqual(["src", "link ↗", "README.md"]);
    fireEvent.click(within(tree).getByRole("treeitem", { name: "src" }));
    await act(() => settle());
    expect(within(tree).getAllByRole("treeitem").map((r) => r.textContent)).toEqual(["src", "main.ts", "link ↗", "README.md"]);
    expect(within(tree).getByText("More files not shown")).toBeTruthy();
    expect(b.called("workspaceTree")).toEqual([["w1", ""], ["w1", "src"]]);
    const recent = screen.getAllByRole("button").filter((x) => x.className === "workspace-recent");
    expect(recent.map((r) => [r.textContent, (r as HTMLButtonElement).disabled])).toEqual([[" old (gone)", true], [" blog", false]]);
    fireEvent.click(recent[1] as HTMLElement);
    expect(props.onOpenRecent).toHaveBeenCalledWith("/srv/blog");
  });

  it("counts the changes, shows a diff and undoes one change", async () => {
    const b = bridge();
    panel(b.bridge);
    await act(() => settle());
    fireEvent.click(screen.getByRole("tab", { name: "Changes 2" }));
    fireEvent.click(screen.getByTitle("a.txt"));
    await act(() => settle());
    const diff = document.querySelector("pre.change-diff");
    expect([...(diff?.children ?? [])].map((l) => [l.className, l.textContent])).toEqual([["", "@@ -1 +1 @@\n"], ["del", "-old\n"], ["add", "+new\n"]]);
    expect(diff?.textContent?.endsWith("… cut short")).toBe(true);
    expect(screen.getByLabelText("created").textContent).toBe("A");
    expect(screen.getByTitle("Changed after Larkspur's change").textContent).toBe(" edited since");
    fireEvent.click(screen.getByRole("button", { name: "Undo a.txt" }));
    await act(() => settle());
    expect(b.called("changesUndo")).toEqual([["w1", "c1", "a.txt", false]]);
    expect(document.querySelector("pre.change-diff")).toBeNull();
    expect(b.called("changesList").length).toBe(2);
  });

  it("shows an empty folder, a missing folder and no folder", async () => {
    const b = bridge({ workspaceTree: () => ({ entries: [], truncated: false }) });
    const { rerender, props } = panel(b.bridge, { chatId: null });
    await act(() => settle());
    expect(screen.getByText("This folder is empty.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Changes" }));
    expect(screen.getByText("No changes by Larkspur in this chat.")).toBeTruthy();
    rerender(<WorkspacePanel {...props} open={null} missing={{ id: "w9", label: "gone-project" }} />);
    expect(screen.getByRole("status").textContent).toMatch(/^This chat's folder isn't on this computer/);
    fireEvent.click(screen.getByRole("button", { name: "Work without a folder" }));
    expect(props.onCloseFolder).toHaveBeenCalled();
    rerender(<WorkspacePanel {...props} open={null} missing={null} />);
    expect(screen.getByText("Open a folder to ask about the code or files in it. Its path stays on this computer.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Import .zip…" })).toBeNull();
  });

  it("shows a running zip import on its Import buttons, which wait for it", async () => {
    const b = bridge();
    const { rerender, props } = panel(b.bridge, { onImport: vi.fn(), importing: true });
    await act(() => settle());
    expect(screen.getByRole("button", { name: "Importing…" })).toHaveProperty("disabled", true);
    rerender(<WorkspacePanel {...props} open={null} />);
    expect(screen.getByRole("button", { name: "Importing…" })).toHaveProperty("disabled", true);
    rerender(<WorkspacePanel {...props} open={null} importing={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Import .zip…" }));
    expect(props.onImport).toHaveBeenCalledTimes(1);
  });

  it("lists the chat's background commands, polls while one runs and stops it", async () => {
    let running = true;
    const b = bridge({
      backgroundList: () => [
        { id: "b1", command: "npm run dev", running, stopped: !running, exit_code: running ? null : 1 },
        { id: "b2", command: "make", running: false, stopped: false, exit_code: null },
        { id: "b3", command: "serve", running: false, stopped: false, exit_code: 143 },
      ],
      backgroundStop: () => {
        running = false;
      },
    });
    const listed: unknown[] = [];
    panel(b.bridge, { backgroundPollMs: 20, onBackgroundListed: (chatId, commands) => listed.push([chatId, commands.map((c) => c["id"])]) });
    await act(() => settle());
    const section = screen.getByRole("region", { name: "Background commands" });
    expect([...section.querySelectorAll(".change-row")].map((r) => r.textContent)).toEqual([
      "npm run dev runningStop",
      "make ended",
      "serve ended · exit 143",
    ]);
    expect(listed[0]).toEqual(["c1", ["b1", "b2", "b3"]]);
    const first = b.called("backgroundList").length;
    await waitFor(() => expect(b.called("backgroundList").length).toBeGreaterThan(first + 1));
    fireEvent.click(within(section).getByRole("button", { name: "Stop npm run dev" }));
    await act(() => settle());
    expect(b.called("backgroundStop")).toEqual([["b1"]]);
    // A stop the user asked for reads as a stop, not as a command that failed with exit 1.
    expect([...section.querySelectorAll(".change-row")].map((r) => r.textContent)).toEqual([
      "npm run dev stopped",
      "make ended",
      "serve ended · exit 143",
    ]);
    const polls = b.called("backgroundList").length;
    await new Promise((r) => setTimeout(r, 80));
    expect(b.called("backgroundList").length).toBe(polls);
  });

  it("flips the check switch back when it can't be set, and edits the folder's rules", async () => {
    const b = bridge({
      setWorkspaceCheck: () => Promise.reject({ message: "busy" }),
      allowRule: (_id: string, rule: string) =>
        rule.startsWith("bad") ? Promise.reject({ message: "a rule is `kind: pattern`, like `cmd.run: pnpm test*`" }) : undefined,
    });
    panel(b.bridge);
    await act(() => settle());
    const check = screen.getByRole("checkbox", { name: "Check after edits" }) as HTMLInputElement;
    expect(check.checked).toBe(false);
    fireEvent.click(check);
    await act(() => settle());
    expect(b.called("setWorkspaceCheck")).toEqual([["w1", true]]);
    expect(check.checked).toBe(false);
    expect(screen.getByText("busy")).toBeTruthy();

    const rules = screen.getByRole("region", { name: "Permissions" });
    expect([...rules.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["cmd.run: make", "fs.write: docs/*"]);
    fireEvent.click(within(rules).getByRole("button", { name: "Add a rule…" }));
    const field = within(rules).getByRole("textbox", { name: "New rule" });
    expect(within(rules).getByRole("button", { name: "Add" })).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: " bad rule " } });
    fireEvent.click(within(rules).getByRole("button", { name: "Add" }));
    await act(() => settle());
    // The native side's backticks mark code: shown as code, never as backticks.
    const alert = within(rules).getByRole("alert");
    expect(alert.textContent).toBe("a rule is kind: pattern, like cmd.run: pnpm test*");
    expect([...alert.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["kind: pattern", "cmd.run: pnpm test*"]);
    fireEvent.change(field, { target: { value: " git.status " } });
    fireEvent.click(within(rules).getByRole("button", { name: "Add" }));
    await act(() => settle());
    expect(b.called("allowRule").map((a) => a[1])).toEqual(["bad rule", "git.status"]);
    expect(within(rules).queryByRole("textbox")).toBeNull();
    fireEvent.click(within(rules).getByRole("button", { name: "Remove cmd.run: make" }));
    await act(() => settle());
    expect(b.called("disallowRule")).toEqual([["w1", "cmd.run: make"]]);
    expect(b.called("permissions").length).toBe(3);
  });
});

describe("the export control", () => {
  it("exports with the git history as checked, says what it saved, and says nothing for a cancelled dialog", async () => {
    const answers: (() => unknown)[] = [
      () => ({ name: "shop.zip", files: 1, deploy_md: "written", left_out: { secrets: [], folders: [] } }),
      () => null,
      () => Promise.reject({ message: "workspace_export_zip: no space left on device" }),
      () => ({ name: "shop.zip", files: 12, deploy_md: "kept", left_out: { secrets: [".env", "id_rsa"], folders: ["node_modules"] } }),
    ];
    let release: () => void = () => undefined;
    const b = bridge({
      exportZip: async () => {
        await new Promise<void>((r) => (release = r));
        return await answers.shift()?.();
      },
    });
    panel(b.bridge);
    await act(() => settle());
    const control = document.querySelector(".workspace-zip") as HTMLElement;
    const press = async () => {
      fireEvent.click(within(control).getByRole("button", { name: /^Export/ }));
      await act(() => settle());
      expect(within(control).getByRole("button", { name: "Exporting…" })).toHaveProperty("disabled", true);
      release();
      await act(() => settle());
    };
    const shown = () => [within(control).queryByRole("status")?.textContent ?? null, within(control).queryByRole("alert")?.textContent ?? null];

    await press();
    expect(shown()).toEqual(["Saved shop.zip: 1 file, with a DEPLOY.md.", null]);
    await press();
    expect(shown()).toEqual([null, null]);
    await press();
    expect(shown()).toEqual([null, "workspace_export_zip: no space left on device"]);
    fireEvent.click(within(control).getByRole("checkbox", { name: "with git history" }));
    await press();
    expect(shown()).toEqual(["Saved shop.zip: 12 files, with your DEPLOY.md; left out 2 secret files and dependency and build folders.", null]);
    expect(b.called("exportZip")).toEqual([["w1", "shop", false], ["w1", "shop", false], ["w1", "shop", false], ["w1", "shop", true]]);
  });
});

describe("undoing", () => {
  const undoBridge = (answers: unknown[], yes: boolean) => {
    const undo = vi.fn(async () => answers.shift());
    const confirm = vi.fn(async (_message: string) => yes);
    return { undo, confirm, bridge: { changesUndo: undo, confirm } };
  };

  it("asks once about a file edited since; no leaves the others undone and names nothing for it", async () => {
    const u = undoBridge([{ undone: ["a", "c"], left: [{ path: "b", changed_since: true, error: "changed" }] }], false);
    expect(await undoChanges(u.bridge, "w", "c1", null)).toEqual({ result: { undone: ["a", "c"], left: [{ path: "b", changedSince: true, error: "changed" }] }, error: "" });
    expect(u.confirm.mock.calls).toEqual([["b changed after Larkspur's change. Undo anyway and lose that change?"]]);
    expect(u.undo.mock.calls).toEqual([["w", "c1", null, false]]);
  });

  it("undoes with force on yes, and lists what is left for another reason", async () => {
    const u = undoBridge(
      [
        { undone: ["a"], left: [{ path: "b", changed_since: true }, { path: "d", changed_since: true }, { path: "e", changed_since: false }] },
        { undone: ["b", "d"], left: [{ path: "e", changed_since: false, error: "no entry" }, { path: "f", changed_since: false }] },
      ],
      true,
    );
    const done = await undoChanges(u.bridge, "w", "c1", null);
    expect(u.confirm.mock.calls[0]?.[0]).toBe("b, d changed after Larkspur's change. Undo anyway and lose that change?");
    expect(u.undo.mock.calls[1]).toEqual(["w", "c1", null, true]);
    expect(done.result.undone).toEqual(["a", "b", "d"]);
    expect(done.error).toBe("e: no entry; f: not undone");
  });
});
