import { describe, expect, it } from "vitest";
import { codeParts } from "./codeParts";

describe("codeParts", () => {
  it.each([
    ["no code", [{ code: false, text: "no code" }]],
    [
      "a rule is `kind: pattern`, like `cmd.run: pnpm test*`",
      [
        { code: false, text: "a rule is " },
        { code: true, text: "kind: pattern" },
        { code: false, text: ", like " },
        { code: true, text: "cmd.run: pnpm test*" },
      ],
    ],
    ["`fs.write: *`", [{ code: true, text: "fs.write: *" }]],
    ["one ` alone", [{ code: false, text: "one ` alone" }]],
    ["a `pair` and one ` more", [{ code: false, text: "a " }, { code: true, text: "pair" }, { code: false, text: " and one ` more" }]],
    ["empty `` pair", [{ code: false, text: "empty " }, { code: false, text: " pair" }]],
    ["", [{ code: false, text: "" }]],
  ])("%j", (text, parts) => {
    expect(codeParts(text)).toEqual(parts);
  });
});
