import { fileKind, formatFileSize, isPage } from "./fileKinds";

describe("file kinds", () => {
  it.each([
    ["application/pdf", "PDF", "PDF", "pdf"],
    ["text/markdown", "Markdown", "MAR", "markdown"],
    ["text/html", "Page", "PAG", "page"],
    ["text/html; charset=utf-8", "Page", "PAG", "page"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Word", "WOR", "word"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Excel", "EXC", "excel"],
    ["image/png", "image/png", "FIL", "file"],
  ])("%s reads %s with the icon %s", (mime, label, icon, cls) => {
    expect(fileKind(mime)).toEqual({ label, icon, cls });
  });

  it.each([
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [26214400, "25.0 MB"],
  ])("%i bytes read %s", (bytes, shown) => {
    expect(formatFileSize(bytes)).toBe(shown);
  });

  it("knows a page by its media type alone", () => {
    expect(isPage("TEXT/HTML;charset=utf-8")).toBe(true);
    expect(isPage("text/htmlx")).toBe(false);
  });
});
