import { describe, expect, it } from "vitest";
import { fitMode, highestAllowedMode, interfaceLocale, newTurnKey, uploadRefusal, type OrderedMode } from "./constants";

describe("fitMode", () => {
  it.each<[OrderedMode, string[] | undefined, OrderedMode]>([
    ["workspace", ["ask", "accept_edits"], "accept_edits"],
    ["workspace", ["ask"], "ask"],
    ["workspace", [], "ask"],
    ["workspace", undefined, "workspace"],
    ["accept_edits", ["workspace"], "ask"],
    ["accept_edits", ["accept_edits"], "accept_edits"],
  ])("fits %s to %j as %s", (wanted, allowed, expected) => {
    expect(fitMode(wanted, allowed)).toBe(expected);
  });
});

describe("highestAllowedMode", () => {
  it.each([
    [["ask", "free"], "free"],
    [["other"], "ask"],
    [[], "ask"],
    [["accept_edits", "workspace"], "workspace"],
    [undefined, undefined],
  ])("of %j is %s", (allowed, expected) => {
    expect(highestAllowedMode(allowed)).toBe(expected);
  });
});

it.each([
  ["pt-BR", "pt"],
  ["PT", "pt"],
  ["en-GB", "en"],
  ["fr", "en"],
  ["de", "en"],
  [undefined, "en"],
])("locale of %s is %s", (language, expected) => {
  expect(interfaceLocale(language)).toBe(expected);
});

it.each([
  ["Report.PDF", undefined],
  ["data.csv", undefined],
  ["archive.tar.gz", "archive.tar.gz: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text."],
  ["README", "README: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text."],
])("upload of %s is refused with %s", (name, refusal) => {
  expect(uploadRefusal(name)).toBe(refusal);
});

it("makes version-4 turn keys of 32 hex digits", () => {
  const key = newTurnKey((b) => b.fill(0xff));
  expect(key).toBe("ffffffffffff4fffbfffffffffffffff");
  expect(newTurnKey()).not.toBe(newTurnKey());
});
