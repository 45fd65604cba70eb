import { describe, expect, it, vi } from "vitest";
import { createBackend } from "./backend";
import { EVENTS } from "./commands";
import { FakeNative } from "./fake_native";

describe("dialogs", () => {
  it.each([
    ["one path", "/home/u/a.pdf", "/home/u/a.pdf"],
    ["a list", ["/a.pdf", "/b.pdf"], null],
    ["nothing", null, null],
  ])("pickFile with %s resolves to the single path or null", async (_, picked, expected) => {
    const native = new FakeNative({ "plugin:dialog|open": () => picked });
    await expect(createBackend(native).pickFile()).resolves.toEqual(expected);
    expect(native.calls[0]?.args).toEqual({
      multiple: false,
      directory: false,
      filters: [{ name: "Documents", extensions: ["pdf", "docx", "xlsx", "csv", "txt", "md", "zip"] }],
    });
  });

  it("saveFileAs cancelled resolves false and saves nothing; chosen saves there", async () => {
    let chosen: string | null = null;
    const native = new FakeNative({ "plugin:dialog|save": () => chosen, save_file: () => null });
    const backend = createBackend(native);
    await expect(backend.saveFileAs("f1", "notes.md")).resolves.toBe(false);
    expect(native.names()).toEqual(["plugin:dialog|save"]);
    chosen = "/tmp/notes.md";
    await expect(backend.saveFileAs("f1", "notes.md")).resolves.toBe(true);
    expect(native.calls.at(-1)).toEqual({ cmd: "save_file", args: { fileId: "f1", path: "/tmp/notes.md" } });
  });

  it("exportZip proposes {name}.zip and stops when cancelled", async () => {
    const native = new FakeNative({ "plugin:dialog|save": () => null });
    await expect(createBackend(native).exportZip("w1", "site", true)).resolves.toBeNull();
    expect(native.calls).toEqual([
      {
        cmd: "plugin:dialog|save",
        args: { defaultPath: "site.zip", filters: [{ name: "Zip", extensions: ["zip"] }] },
      },
    ]);
  });

  it("chooseImportDest asks with the command's proposal and its own title", async () => {
    const native = new FakeNative({
      zip_import_default: () => "/home/u/site",
      "plugin:dialog|save": () => "/home/u/site-2",
    });
    await expect(createBackend(native).chooseImportDest("site.zip")).resolves.toBe("/home/u/site-2");
    expect(native.calls[1]?.args).toEqual({ defaultPath: "/home/u/site", title: "Extract site.zip into a new folder" });
  });

  it.each([
    ["Yes", true],
    ["No", false],
  ])("confirm answered %s resolves %s", async (answer, expected) => {
    const native = new FakeNative({ "plugin:dialog|message": () => answer });
    await expect(createBackend(native).confirm("Delete it?")).resolves.toBe(expected);
    expect(native.calls[0]?.args).toEqual({ message: "Delete it?", title: "Larkspur", kind: "warning", buttons: "YesNo" });
  });
});

describe("channels", () => {
  it("runClientCall passes a channel even without an output handler and sends absent dest and consent as null", async () => {
    const native = new FakeNative({
      client_call: (args, fake) => {
        fake.send(args, "onOutput", { stream: "stdout", text: "dropped" });
        return { ok: true, value: 1 };
      },
    });
    await expect(createBackend(native).runClientCall("w", "s", "fs.read", { path: "a" })).resolves.toEqual({
      ok: true,
      value: 1,
    });
    const args = native.calls[0]?.args ?? {};
    expect(args["dest"]).toBeNull();
    expect(args["consent"]).toBeNull();
    expect(args["onOutput"]).toEqual({ __larkspurChannel: 1 });
  });

  it("unpacks output and progress messages in order and closes the channel after the answer", async () => {
    const lines: string[] = [];
    const progress: number[][] = [];
    const native = new FakeNative({
      client_call: (args, fake) => {
        fake.send(args, "onOutput", { stream: "stdout", text: "a" });
        fake.send(args, "onOutput", { stream: "stderr", text: "b" });
        return { ok: true };
      },
      upload_file: (args, fake) => {
        fake.send(args, "onProgress", { sent: 5, total: 10 });
        fake.send(args, "onProgress", { sent: 10, total: 10 });
        return { file_id: "f", chars: 3 };
      },
    });
    const backend = createBackend(native);
    await backend.runClientCall("w", "s", "cmd.run", {}, (stream, text) => lines.push(`${stream}:${text}`));
    await backend.uploadFile("s", "/a.pdf", (sent, total) => progress.push([sent, total]));
    expect(lines).toEqual(["stdout:a", "stderr:b"]);
    expect(progress).toEqual([
      [5, 10],
      [10, 10],
    ]);
    expect([...native.closed]).toEqual([1, 2]);
  });

  it("gives each send of a turn its own key and attaches from the start", async () => {
    const native = new FakeNative({ send_turn: () => null, attach_turn: () => null });
    const backend = createBackend(native);
    await backend.sendTurn("s", { text: "hi" }, () => undefined);
    await backend.sendTurn("s", { text: "hi" }, () => undefined);
    await backend.attachTurn("s", "t", () => undefined);
    const keys = native.calls.slice(0, 2).map((c) => (c.args["body"] as { turn_key: string }).turn_key);
    expect(keys[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(keys[0]).not.toEqual(keys[1]);
    expect(native.calls[2]?.args["after"]).toBe(0);
  });
});

describe("events and fire-and-forget calls", () => {
  it("hands a drop of three files to the handler once, and stops when asked", () => {
    const native = new FakeNative();
    const seen = vi.fn();
    const stop = createBackend(native).onFileDrop(seen);
    native.emit(EVENTS.fileDrop, { type: "drop", paths: ["/a", "/b", "/c"] });
    stop();
    native.emit(EVENTS.fileDrop, { type: "over" });
    expect(seen.mock.calls).toEqual([[{ type: "drop", paths: ["/a", "/b", "/c"] }]]);
  });

  it("calls the connect-link handler without the payload", () => {
    const native = new FakeNative();
    const seen = vi.fn();
    createBackend(native).onConnectLink(seen);
    native.emit("connect-link", { app: "x" });
    expect(seen.mock.calls).toEqual([[]]);
  });

  it("launchMark returns at once and swallows a failure", async () => {
    const native = new FakeNative();
    expect(createBackend(native).launchMark("script started")).toBeUndefined();
    await Promise.resolve();
    expect(native.calls).toEqual([{ cmd: "launch_mark", args: { step: "script started" } }]);
  });

  it("attention ignores a failed attention request and notifies once permission is granted", async () => {
    const native = new FakeNative({
      "plugin:notification|is_permission_granted": () => false,
      "plugin:notification|request_permission": () => "granted",
      "plugin:notification|notify": () => null,
    });
    createBackend(native).attention("Done", "The turn finished");
    await vi.waitFor(() => expect(native.names()).toContain("plugin:notification|notify"));
    expect(native.names()).toEqual([
      "plugin:window|request_user_attention",
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
      "plugin:notification|notify",
    ]);
    expect(native.calls.at(-1)?.args).toEqual({ title: "Done", body: "The turn finished" });
  });

  it("rejects with the handler's error unchanged", async () => {
    const native = new FakeNative({
      workspaces_open: () => Promise.reject("that folder is no longer open in Larkspur"),
    });
    await expect(createBackend(native).openWorkspace("/x")).rejects.toBe("that folder is no longer open in Larkspur");
  });
});
