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
  private settled: string[] = [];
  private settledEnd = 0;
  private whole = false;

  split(text: string): string[] {
    if (!text.startsWith(this.seen)) this.reset();
    this.seen = text;
    if (this.whole) return text === "" ? [] : [text];

    const tail = text.slice(this.settledEnd);
    const root = parse(tail);
    if (hasDefinition(root)) {
      this.whole = true;
      this.settled = [];
      this.settledEnd = 0;
      return [text];
    }

    const starts = root.children.map((c, i) => (i === 0 ? 0 : lineStart(tail, c.position?.start.offset ?? 0)));
    const pieces = starts.map((s, i) => tail.slice(s, starts[i + 1] ?? tail.length));
    // The first line still without its line break: a block beginning there may yet turn out to
    // continue the one before it.
    const openLine = tail.lastIndexOf("\n") + 1;
    let done = 0;
    while (done + 1 < starts.length && (starts[done + 1] ?? 0) < openLine) done++;
    if (done > 0) {
      this.settled = this.settled.concat(pieces.slice(0, done));
      this.settledEnd += starts[done] ?? 0;
    }
    return this.settled.concat(pieces.slice(done));
  }

  private reset(): void {
    this.seen = "";
    this.settled = [];
    this.settledEnd = 0;
    this.whole = false;
  }
}

/** The block texts of a whole text at once (no streaming state kept). */
export function markdownBlocks(text: string): string[] {
  return new MarkdownBlocks().split(text);
}
