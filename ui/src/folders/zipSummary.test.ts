import { exportStatus, importStatus } from "./zipSummary";

describe("zip summaries", () => {
  it.each([
    [{ name: "shop.zip", files: 10, deploy_md: "generated", left_out: { secrets: [], folders: [] } }, "Saved shop.zip: 10 files, with a DEPLOY.md."],
    [{ name: "a.zip", files: 1, deploy_md: "kept", left_out: { secrets: [".env"], folders: [] } }, "Saved a.zip: 1 file, with your DEPLOY.md; left out 1 secret file."],
    [
      { name: "b.zip", files: 3, deploy_md: "generated", left_out: { secrets: [".env", "k.pem"], folders: ["node_modules"] } },
      "Saved b.zip: 3 files, with a DEPLOY.md; left out 2 secret files and dependency and build folders.",
    ],
  ])("describes an export", (summary, want) => {
    expect(exportStatus(summary)).toBe(want);
  });

  it.each([
    [{ folder: "shop", files: 12, skipped_count: 0 }, "Imported 12 files into shop."],
    [{ folder: "x", files: 1, skipped_count: 3 }, "Imported 1 file into x (3 left out)."],
    [null, "Imported 0 files into the new folder."],
  ])("describes an import", (summary, want) => {
    expect(importStatus(summary)).toBe(want);
  });
});
