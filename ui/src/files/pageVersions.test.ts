import type { FileRef } from "../transcript/transcript";
import { groupPageVersions, pageVersion } from "./pageVersions";

const page = (name: string, mime = "text/html"): FileRef => ({ file_id: name, name, mime });
const names = (files: FileRef[]) => files.map((f) => f.name);

describe("page versions", () => {
  it("groups a page with its later copies, highest version first", () => {
    const groups = groupPageVersions([page("report.html"), page("report-v3.html"), page("report-v2.html")]);
    expect(groups).toHaveLength(1);
    expect(groups[0]?.latest.name).toBe("report-v3.html");
    expect(names(groups[0]?.earlier ?? [])).toEqual(["report-v2.html", "report.html"]);
  });

  it.each([
    [page("Report-V2.HTM"), { page: "Report", version: 2 }],
    [page("plain.htm"), { page: "plain", version: 1 }],
    [page("report-v2.html", "text/plain"), null],
    [page("report-v2.pdf"), null],
  ])("reads %o as %o", (file, version) => {
    expect(pageVersion(file)).toEqual(version);
  });

  it("keeps other files alone and groups in the order they were created", () => {
    const groups = groupPageVersions([
      page("notes.md", "text/markdown"),
      page("a.html"),
      page("b.html"),
      page("a-v2.html"),
      page("notes.md", "text/markdown"),
    ]);
    expect(groups.map((g) => [g.latest.name, names(g.earlier)])).toEqual([
      ["notes.md", []],
      ["a-v2.html", ["a.html"]],
      ["b.html", []],
      ["notes.md", []],
    ]);
  });

  it("keeps the order of equal versions", () => {
    const first = { ...page("x.html"), file_id: "1" };
    const second = { ...page("x.htm"), file_id: "2" };
    const [group] = groupPageVersions([first, second]);
    expect(group?.latest.file_id).toBe("1");
    expect(group?.earlier.map((f) => f.file_id)).toEqual(["2"]);
  });
});
