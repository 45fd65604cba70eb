import { ZipExport } from "./zipExport";

describe("the window's zip export", () => {
  // Each case: what the export answers, and what the control then shows.
  it.each<[string, () => Promise<unknown>, { saved: string | null; error: string | null }]>([
    [
      "a saved zip",
      async () => ({ name: "shop.zip", files: 2, deploy_md: "generated", left_out: { secrets: [".env"] } }),
      { saved: "Saved shop.zip: 2 files, with a DEPLOY.md; left out 1 secret file.", error: null },
    ],
    ["a cancelled save dialog", async () => null, { saved: null, error: null }],
    ["a failure", async () => Promise.reject(new Error("Save the zip outside the folder it packs.")), { saved: null, error: "Save the zip outside the folder it packs." }],
  ])("%s", async (_n, answer, shown) => {
    const exportZip = vi.fn(answer);
    const zip = new ZipExport({ exportZip });
    expect(await zip.start("w1", "shop", true)).toBe(true);
    expect(exportZip).toHaveBeenCalledWith("w1", "shop", true);
    expect(zip.state.get().run).toEqual({ folderId: "w1", running: false, ...shown });
  });

  it("starts no second export while one runs, for any folder, and starts again once it ended", async () => {
    let finish: () => void = () => undefined;
    const exportZip = vi.fn(() => new Promise<unknown>((r) => (finish = () => r(null))));
    const zip = new ZipExport({ exportZip });
    const first = zip.start("w1", "shop", false);
    expect(zip.state.get().run).toEqual({ folderId: "w1", running: true, saved: null, error: null });
    expect(await zip.start("w1", "shop", false)).toBe(false);
    expect(await zip.start("w2", "site", true)).toBe(false);
    expect(exportZip).toHaveBeenCalledTimes(1);
    finish();
    expect(await first).toBe(true);
    void zip.start("w2", "site", true);
    expect(exportZip).toHaveBeenCalledTimes(2);
    finish();
  });
});
