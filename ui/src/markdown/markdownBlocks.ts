// Splits a reply into its top-level Markdown blocks as parsed in the whole text, so each block renders
// exactly as it does inside the whole text; and, while a reply streams, parses only its unsettled end
// again as tokens arrive, so a token costs the same at the end of a long reply as at its start.
//
// A block is never parsed again on its own: the parser reads a line differently after a paragraph
// line than at the start of a text ("- 3. x" after "Steps:" is a plain item, alone a nested numbered
// list; "-" after indented code is text, alone an empty bullet), so the blocks are the nodes of one
// parse that starts where nothing before can change how the rest reads.

import type { Nodes, Root, RootContent } from "mdast";
import { fromMarkdown, type Options } from "mdast-util-from-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";

// The same parser and extensions as the renderer's, so the blocks are the renderer's own: the
// processor's parse hands the text to `fromMarkdown` with the extensions its plug-ins set on its
// data, and so does this, without the processor's set-up on every call (half of a short parse).
const processor = unified().use(remarkParse).use(remarkGfm).freeze();
const options: Options = {
  extensions: processor.data("micromarkExtensions") ?? [],
  mdastExtensions: processor.data("fromMarkdownExtensions") ?? [],
};

function parse(text: string): Root {
  return fromMarkdown(text, options);
}

// Link reference and footnote definitions reach across blocks: a definition anywhere changes what a
// reference in any block renders, and footnotes are numbered over the whole text.
function hasDefinition(node: Nodes): boolean {
  if (node.type === "definition" || node.type === "footnoteDefinition") return true;
  if (node.type !== "root" && node.type !== "blockquote" && node.type !== "list" && node.type !== "listItem") return false;
  return node.children.some((c) => hasDefinition(c));
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

// Whether the line that ends just before `offset` (a line start) holds only spaces and tabs: the
// Markdown meaning of a blank line.
function blankLineBefore(text: string, offset: number): boolean {
  if (offset === 0) return false;
  return /^[ \t]*$/.test(text.slice(lineStart(text, offset - 1), offset - 1));
}

// Where the parse may start again: after a blank line that follows one of these. Other blocks leave
// the parser reading the next block as if they were still open even after blank lines: after
// indented code "- 3. x" is a plain item (at a text's start, a nested numbered list), and after a list
// whose item holds indented code, or an empty item, an indented line is not code.
const CLOSED_AFTER_BLANK = new Set(["paragraph", "heading", "thematicBreak", "table", "blockquote", "html"]);

// Whether the text from `next` (a block start after a blank line) reads alone as it does after
// `node`. Besides the blocks above: fenced code, which its closing fence closed (a fence left open
// runs to the text's end, so a block after it means it was closed); and a list when the next block's
// first line is not indented (an indented line may still read as the list's, not as code).
function restartsAfter(node: RootContent, text: string, next: number): boolean {
  if (CLOSED_AFTER_BLANK.has(node.type)) return true;
  if (node.type === "code") return isFenced(node, text);
  if (node.type === "list") return next < text.length && text[next] !== " " && text[next] !== "\t";
  return false;
}

// A code block is fenced when its first line, past up to three spaces, opens with ``` or ~~~.
function isFenced(node: RootContent, text: string): boolean {
  const start = node.position?.start.offset;
  if (start === undefined) return false;
  return /^ {0,3}(```|~~~)/.test(text.slice(lineStart(text, start), start + 3));
}

/** One rendered unit: a tree holding top-level nodes of the text, as parsed in the whole text. */
export type Block = Root;

/** A reply's blocks: the settled ones in runs of CHUNK (each run, once full, never changes), then the rest. */
export interface BlockList {
  settled: readonly (readonly Block[])[];
  open: readonly Block[];
}

/** Settled blocks are handed out in runs of this many, so a long reply redraws a few runs, not every block. */
export const CHUNK = 32;

function blockOf(node: RootContent): Block {
  return { type: "root", children: [node] };
}

/**
 * The blocks of one reply, each a top-level node of the text. A text holding a definition is one
 * block, the whole tree.
 *
 * Fed texts that grow by appending (a streaming reply), it keeps the blocks that can no longer change
 * and parses only the end of the text: a block is settled once the block after it begins on a finished
 * line (one with its line break), because the parser closes a block only at a line that cannot
 * continue it, and later lines never reopen it. The parse then starts again at the latest settled
 * block start that follows a blank line after a paragraph, heading, rule, table, quote, HTML block
 * or closed code fence, or after a list when that block's line is not indented: there nothing of the
 * text before is open, so the text from there reads as it does within the whole. Any other text
 * starts afresh.
 */
export class MarkdownBlocks {
  private seen = "";
  private settled: (readonly Block[])[] = [];
  // Where the first block not yet settled begins.
  private settledEnd = 0;
  // Where the next parse starts: the text's start or a settled block start after a blank line.
  private parseFrom = 0;
  private whole = false;

  /** `adopt` may hand back, for a block about to settle, an equal block given out before. */
  constructor(private readonly adopt: (block: Block) => Block = (block) => block) {}

  split(text: string): BlockList {
    if (!text.startsWith(this.seen)) this.reset();
    this.seen = text;
    if (this.whole) return wholeList(text);
    // A lone carriage return ends a line too; such a text is left whole rather than split on "\n".
    if (text.includes("\r")) {
      this.whole = true;
      return wholeList(text);
    }

    const tail = text.slice(this.parseFrom);
    const root = parse(tail);
    if (hasDefinition(root)) {
      this.whole = true;
      this.settled = [];
      // From the text's start the tail is the whole text, parsed already.
      return this.parseFrom === 0 ? { settled: [], open: [root] } : wholeList(text);
    }

    const nodes = root.children;
    const starts = nodes.map((c, i) => (i === 0 ? 0 : lineStart(tail, c.position?.start.offset ?? 0)));
    const from = this.settledEnd - this.parseFrom;
    let first = 0;
    while (first < starts.length && (starts[first] ?? 0) < from) first++;
    // The first line still without its line break: a block beginning there may yet turn out to
    // continue the one before it.
    const openLine = tail.lastIndexOf("\n") + 1;
    let done = first;
    while (done + 1 < starts.length && (starts[done + 1] ?? 0) < openLine) done++;
    let restart = -1;
    for (let i = first; i < done; i++) {
      const next = starts[i + 1] ?? 0;
      const node = nodes[i] as RootContent;
      this.settle(this.adopt(blockOf(node)));
      if (blankLineBefore(tail, next) && restartsAfter(node, tail, next)) restart = next;
    }
    if (done > first) this.settledEnd = this.parseFrom + (starts[done] ?? 0);
    if (restart > 0) this.parseFrom += restart;
    return { settled: this.settled, open: nodes.slice(done).map(blockOf) };
  }

  private settle(block: Block): void {
    const last = this.settled[this.settled.length - 1];
    if (last && last.length < CHUNK) this.settled[this.settled.length - 1] = [...last, block];
    else this.settled.push([block]);
    // A new list, so whoever holds the previous one sees the change.
    this.settled = [...this.settled];
  }

  private reset(): void {
    this.seen = "";
    this.settled = [];
    this.settledEnd = 0;
    this.parseFrom = 0;
    this.whole = false;
  }
}

function wholeList(text: string): BlockList {
  return { settled: [], open: text === "" ? [] : [parse(text)] };
}


// A block's tree as text, leaving out where it stands: two blocks with the same key render the same.
function shapeKey(block: Block): string {
  return JSON.stringify(block, (k, v: unknown) => (k === "position" ? undefined : v));
}

/**
 * Hands out, for each block not yet settled, the block given last time with the same tree when there
 * is one, so a finished block that is still open (the one before a block whose first line is still
 * arriving) keeps its identity and is not drawn again on every token.
 */
export class SameBlocks {
  private last = new Map<string, Block>();

  keep(blocks: readonly Block[]): Block[] {
    const next = new Map<string, Block>();
    const kept = blocks.map((block) => {
      const key = shapeKey(block);
      const same = next.get(key) ?? this.last.get(key) ?? block;
      next.set(key, same);
      return same;
    });
    this.last = next;
    return kept;
  }

  /** The block given out last time with the same tree as `block`, else `block`. */
  adopt(block: Block): Block {
    return this.last.get(shapeKey(block)) ?? block;
  }
}
