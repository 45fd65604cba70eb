import { CHUNK, flatBlocks, MarkdownBlocks, markdownBlocks } from "./markdownBlocks";

describe("markdown blocks", () => {
  it.each([
    ["paragraphs", "a\nb\n\nc", ["a\nb\n\n", "c"]],
    ["a fence keeps its blank lines", "x\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\ny", ["x\n\n", "```js\nconst a = 1;\n\nconst b = 2;\n```\n\n", "y"]],
    ["an unclosed fence holds the rest", "```\none\n\ntwo", ["```\none\n\ntwo"]],
    ["a loose list is one block", "1. a\n\n   more\n\n2. b\n\nafter", ["1. a\n\n   more\n\n2. b\n\n", "after"]],
    ["a nested list after a blank line stays in its item", "- a\n\n  - b\n\nc", ["- a\n\n  - b\n\n", "c"]],
    ["a comment spanning blank lines is one block", "<!--\n\nx\n\n-->\n\ny", ["<!--\n\nx\n\n-->\n\n", "y"]],
    ["a definition makes the whole text one block", "[a][x]\n\n[x]: https://example.com", ["[a][x]\n\n[x]: https://example.com"]],
  ])("%s", (_n, text, want) => {
    expect(markdownBlocks(text)).toEqual(want);
  });

  it("keeps the settled blocks of a growing text and starts afresh on any other text", () => {
    const blocks = new MarkdownBlocks();
    const first = blocks.split("one\n\ntwo\n\nthr");
    expect(flatBlocks(first)).toEqual(["one\n\n", "two\n\n", "thr"]);
    // "two" waits: the block after it begins on the unfinished line.
    expect(first.settled).toEqual([["one\n\n"]]);
    const grown = blocks.split("one\n\ntwo\n\nthree\n\nfour");
    expect(flatBlocks(grown)).toEqual(["one\n\n", "two\n\n", "three\n\n", "four"]);
    expect(flatBlocks(blocks.split("other\n\ntext"))).toEqual(["other\n\n", "text"]);
  });

  it("hands out settled blocks in runs that stay the same once full", () => {
    const blocks = new MarkdownBlocks();
    const text = Array.from({ length: CHUNK + 3 }, (_, i) => `p${i}`).join("\n\n");
    const before = blocks.split(text);
    const after = blocks.split(text + "\n\nmore\n\nand more");
    expect(before.settled[0]).toHaveLength(CHUNK);
    expect(after.settled[0]).toBe(before.settled[0]);
    expect(after.settled[1]).not.toBe(before.settled[1]);
    expect(flatBlocks(after)).toEqual(markdownBlocks(text + "\n\nmore\n\nand more"));
  });

  it("does not settle a block that the unfinished last line may still continue", () => {
    // "#" alone is an empty heading that ends the list; "#tag" is text that continues the item.
    const blocks = new MarkdownBlocks();
    expect(flatBlocks(blocks.split("- a\n#"))).toEqual(["- a\n", "#"]);
    expect(flatBlocks(blocks.split("- a\n#tag"))).toEqual(["- a\n#tag"]);
  });
});
