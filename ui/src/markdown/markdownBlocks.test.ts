import { CHUNK, MarkdownBlocks, SameBlocks, type Block, type BlockList } from "./markdownBlocks";

/** All blocks of a list, in order. */
const flatBlocks = (list: BlockList): Block[] => [...list.settled.flat(), ...list.open];

// Each block as the kinds of the nodes it holds ("paragraph", or "paragraph+definition" for a text
// kept whole).
const kinds = (list: BlockList) => flatBlocks(list).map((b: Block) => b.children.map((c) => c.type).join("+"));
const blocksOf = (text: string) => kinds(new MarkdownBlocks().split(text));

describe("markdown blocks", () => {
  it.each([
    ["paragraphs", "a\nb\n\nc", ["paragraph", "paragraph"]],
    ["a fence keeps its blank lines", "x\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\ny", ["paragraph", "code", "paragraph"]],
    ["an unclosed fence holds the rest", "```\none\n\ntwo", ["code"]],
    ["a loose list is one block", "1. a\n\n   more\n\n2. b\n\nafter", ["list", "paragraph"]],
    ["a nested list after a blank line stays in its item", "- a\n\n  - b\n\nc", ["list", "paragraph"]],
    ["a comment spanning blank lines is one block", "<!--\n\nx\n\n-->\n\ny", ["html", "paragraph"]],
    ["a definition makes the whole text one block", "[a][x]\n\n[x]: https://example.com", ["paragraph+definition"]],
    ["a footnote makes the whole text one block", "a[^1]\n\n[^1]: b", ["paragraph+footnoteDefinition"]],
    ["a dash after indented code is text, as in the whole text", "    make\n-\n", ["code", "paragraph"]],
  ])("%s", (_n, text, want) => {
    expect(blocksOf(text)).toEqual(want);
  });

  it("keeps the settled blocks of a growing text and starts afresh on any other text", () => {
    const blocks = new MarkdownBlocks();
    const first = blocks.split("one\n\ntwo\n\nthr");
    expect(kinds(first)).toEqual(["paragraph", "paragraph", "paragraph"]);
    // "two" waits: the block after it begins on the unfinished line.
    expect(first.settled.flat()).toHaveLength(1);
    const grown = blocks.split("one\n\ntwo\n\nthree\n\nfour");
    expect(kinds(grown)).toEqual(["paragraph", "paragraph", "paragraph", "paragraph"]);
    expect(grown.settled.flat()[0]).toBe(first.settled.flat()[0]);
    expect(kinds(blocks.split("- other\n\ntext"))).toEqual(["list", "paragraph"]);
  });

  it("keeps an open block that did not change while the next one grows, and no other", () => {
    const blocks = new MarkdownBlocks();
    const same = new SameBlocks();
    const steps = ["```js\nconst a = 1;\n```\n\nA long", "```js\nconst a = 1;\n```\n\nA longer", "```js\nconst a = 2;\n```\n\nA"];
    const [first, grown, other] = steps.map((text) => same.keep(blocks.split(text).open));
    expect(first?.map((b) => b.children[0]?.type)).toEqual(["code", "paragraph"]);
    expect(grown?.[0]).toBe(first?.[0]);
    expect(grown?.[1]).not.toBe(first?.[1]);
    expect(JSON.stringify(grown?.[1])).toContain("A longer");
    // Another text: the same place, a different tree.
    expect(other?.[0]).not.toBe(first?.[0]);
    expect(JSON.stringify(other?.[0])).toContain("const a = 2;");
  });

  it("keeps a block that is the same tree at another place, since it renders the same", () => {
    const same = new SameBlocks();
    const [a] = same.keep(new MarkdownBlocks().split("Same words").open);
    const [b] = same.keep(new MarkdownBlocks().split("\n\nSame words").open);
    expect(b).toBe(a);
    const [c] = same.keep(new MarkdownBlocks().split("Same *words*").open);
    expect(c).not.toBe(a);
  });

  it("hands out settled blocks in runs that stay the same once full", () => {
    const blocks = new MarkdownBlocks();
    const text = Array.from({ length: CHUNK + 3 }, (_, i) => `p${i}`).join("\n\n");
    const before = blocks.split(text);
    const after = blocks.split(text + "\n\nmore\n\nand more");
    expect(before.settled[0]).toHaveLength(CHUNK);
    expect(after.settled[0]).toBe(before.settled[0]);
    expect(after.settled[1]).not.toBe(before.settled[1]);
    expect(kinds(after)).toEqual(blocksOf(text + "\n\nmore\n\nand more"));
  });

  it("does not settle a block that the unfinished last line may still continue", () => {
    // "#" alone is an empty heading that ends the list; "#tag" is text that continues the item.
    const blocks = new MarkdownBlocks();
    expect(kinds(blocks.split("- a\n#"))).toEqual(["list", "heading"]);
    expect(kinds(blocks.split("- a\n#tag"))).toEqual(["list"]);
  });

  it("reads a block after a paragraph line in its place while it streams", () => {
    // Taken alone, "- 3. third" is a bullet holding a numbered list; after "Steps:" it is a plain item.
    const blocks = new MarkdownBlocks();
    blocks.split("Steps:\n");
    const list = blocks.split("Steps:\n- 3. third\nmore\n\nnext");
    const item = flatBlocks(list)[1]?.children[0];
    expect(item?.type).toBe("list");
    const inner = item?.type === "list" ? item.children[0]?.children.map((c) => c.type) : [];
    expect(inner).toEqual(["paragraph"]);
  });
});
