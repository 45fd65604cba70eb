import { markdownBlocks } from "./markdownBlocks";

describe("markdown blocks", () => {
  it.each([
    ["paragraphs", "a\nb\n\nc", ["a\nb", "c"]],
    ["blank lines inside a fence stay in the block", "x\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\ny", ["x", "```js\nconst a = 1;\n\nconst b = 2;\n```", "y"]],
    ["an unclosed fence holds the rest", "```\none\n\ntwo", ["```\none\n\ntwo"]],
    ["a shorter fence does not close a longer one", "````\n```\n\nstill\n````\n\nz", ["````\n```\n\nstill\n````", "z"]],
    ["runs of blank lines", "a\n\n\n\nb\n", ["a", "b"]],
  ])("%s", (_n, text, want) => {
    expect(markdownBlocks(text)).toEqual(want);
  });
});
