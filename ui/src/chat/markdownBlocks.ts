// Splits a reply into its top-level Markdown blocks where the Markdown parser itself ends them, so that
// each block renders on its own exactly as it would inside the whole text; and, while a reply streams,
// parses only its unsettled end again as tokens arrive, so a token costs the same at the end of a long
// reply as at its start.

import type { Nodes, Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";

// The same parser and extensions as the renderer's, so a block ends where the renderer sees it end.
const parser = unified().use(remarkParse).use(remarkGfm).freeze();

function parse(text: string): Root {
  return parser.parse(text);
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

/** A reply's blocks: the settled ones in runs of CHUNK (each run, once full, never changes), then the rest. */
export interface BlockList {
  settled: readonly (readonly string[])[];
  open: readonly string[];
}

/** Settled blocks are handed out in runs of this many, so a long reply redraws a few runs, not every block. */
export const CHUNK = 32;

/**
 * The block texts of one reply. A block runs from the start of the line where the parser begins a
 * top-level block to the start of the next one, so indentation, blank lines and numbering stay as the
 * parser saw them. A text holding a definition is one block.
 *
 * Fed texts that grow by appending (a streaming reply), it keeps the blocks that can no longer change
 * and parses only the rest: a block is settled once the block after it begins on a finished line (one
 * with its line break), because the parser closes a block only at a line that cannot continue it, and
 * later lines never reopen it. Any other text starts afresh.
 */
export class MarkdownBlocks {
  private seen = "";
  private settled: (readonly string[])[] = [];
  private settledEnd = 0;
  private whole = false;

  split(text: string): BlockList {
    if (!text.startsWith(this.seen)) this.reset();
    this.seen = text;
    if (this.whole) return { settled: [], open: text === "" ? [] : [text] };

    const tail = text.slice(this.settledEnd);
    const root = parse(tail);
    if (hasDefinition(root)) {
      this.whole = true;
      this.settled = [];
      this.settledEnd = 0;
      return { settled: [], open: [text] };
    }

    const starts = root.children.map((c, i) => (i === 0 ? 0 : lineStart(tail, c.position?.start.offset ?? 0)));
    const pieces = starts.map((s, i) => tail.slice(s, starts[i + 1] ?? tail.length));
    // The first line still without its line break: a block beginning there may yet turn out to
    // continue the one before it.
    const openLine = tail.lastIndexOf("\n") + 1;
    let done = 0;
    while (done + 1 < starts.length && (starts[done + 1] ?? 0) < openLine) done++;
    if (done > 0) {
      for (const piece of pieces.slice(0, done)) this.settle(piece);
      this.settledEnd += starts[done] ?? 0;
    }
    return { settled: this.settled, open: pieces.slice(done) };
  }

  private settle(block: string): void {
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
    this.whole = false;
  }
}

/** All block texts of a list, in order. */
export function flatBlocks(list: BlockList): string[] {
  return [...list.settled.flat(), ...list.open];
}

/** The block texts of a whole text at once (no streaming state kept). */
export function markdownBlocks(text: string): string[] {
  return flatBlocks(new MarkdownBlocks().split(text));
}
