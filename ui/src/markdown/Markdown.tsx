import type { Root as HtmlTree } from "hast";
import { toJsxRuntime, type Components as JsxComponents } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { common } from "lowlight";
import { toHast } from "mdast-util-to-hast";
import { memo, useMemo, useState, type ComponentPropsWithoutRef, type MouseEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform, type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import { visit } from "unist-util-visit";
import { CHUNK, MarkdownBlocks, SameBlocks, type Block, type BlockList } from "./markdownBlocks";

export interface MarkdownProps {
  text: string;
  onLink?: ((target: string) => void) | undefined;
}

// The highlighter registers its grammars when the plug-in is set up: set it up once.
const highlight = rehypeHighlight({ languages: common });
// It tells the file it works on of a language it doesn't know (the block is left plain); nothing
// here reads that.
const noMessages = { message: () => undefined } as unknown as Parameters<typeof highlight>[1];

// A code block of one language, as the renderer hands it to the highlighter.
function codeIn(language: string): HtmlTree {
  const text = { type: "text", value: "x" };
  const code = { type: "element", tagName: "code", properties: { className: [`language-${language}`] }, children: [text] };
  return { type: "root", children: [{ type: "element", tagName: "pre", properties: {}, children: [code] }] } as HtmlTree;
}

export interface WarmOptions {
  startMs?: number;
  gapMs?: number;
  quiet?: () => boolean;
}

// A reply's every kind of block, drawn once after the grammars: the first reply's first draws would
// otherwise also pay for the parser's and the renderer's code running for the first time, and for
// the fonts its headings and code take, which the web view loads when a layout first needs them.
const SAMPLE =
  "## A heading\n\nSome **bold**, _emphasis_, `code`, ~~struck~~ and [a link](https://example.com) text.\n\n" +
  "- an item\n- [x] a task\n\n1. one\n2. two\n\n> a quote\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n" +
  "```python\ndef f(items):\n    return [i for i in items if i.ok]  # kept\n```\n\n---\n\nThe end.";

// Drawn into the page, laid out out of sight, hidden from assistive technology and input, then gone.
function drawSample(): void {
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.inert = true;
  host.style.cssText = "position: fixed; left: -10000px; top: 0; width: 600px; visibility: hidden";
  document.body.append(host);
  const root = createRoot(host);
  try {
    // As a reply streams: half of it, then all of it, each laid out.
    for (const end of [SAMPLE.length >> 1, SAMPLE.length]) {
      flushSync(() => root.render(<Markdown text={SAMPLE.slice(0, end)} />));
      void host.offsetHeight;
    }
  } finally {
    root.unmount();
    host.remove();
  }
}

/**
 * Builds the highlighter's grammars ahead of the replies that need them, then draws a sample reply
 * once. A grammar is built the first time it highlights, tens of milliseconds in the web view, which
 * would otherwise fall on the frame that draws the first code block of its language. One grammar per
 * task, `gapMs` apart, and only while `quiet()` says nothing is being drawn (no reply streams).
 * Returns a stop.
 */
export function warmMarkdown({ startMs = 1000, gapMs = 50, quiet = () => true }: WarmOptions = {}): () => void {
  const steps: (() => void)[] = Object.keys(common).map((language) => () => highlight(codeIn(language), noMessages));
  steps.push(drawSample);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const next = () => {
    if (quiet()) {
      const step = steps.shift();
      if (step === undefined) return;
      step();
    }
    timer = setTimeout(next, gapMs);
  };
  timer = setTimeout(next, startMs);
  return () => clearTimeout(timer);
}

type AnchorProps = ComponentPropsWithoutRef<"a">;

function Link({ href, children, onLink, ...rest }: AnchorProps & { onLink?: ((t: string) => void) | undefined }) {
  const click = (e: MouseEvent<HTMLAnchorElement>) => {
    // The web view never navigates from a reply; the chat decides what a link opens.
    e.preventDefault();
    if (href && onLink) onLink(href);
  };
  return (
    <a href={href} {...rest} onClick={click}>
      {children}
    </a>
  );
}

// A block's tree drawn as the Markdown renderer draws a parsed text, without setting up its processor
// and parsing an empty text for every block: the tree in HTML's terms with raw HTML kept aside,
// highlighted, raw HTML shown as its source text (the renderer's default without a raw-HTML
// plug-in), every link target through the renderer's URL filter (which empties javascript:, data:,
// file: and every other scheme beyond http(s), irc(s), mailto and xmpp), then React elements.
const linkAttributes = Object.entries(urlAttributes);

function draw(block: Block, components: Components): ReactNode {
  const tree = toHast(block, { allowDangerousHtml: true }) as HtmlTree;
  highlight(tree, noMessages);
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type !== "element") return;
    for (const [name, tags] of linkAttributes) {
      if (!Object.hasOwn(node.properties, name) || (tags !== null && !tags.includes(node.tagName))) continue;
      node.properties[name] = defaultUrlTransform(String(node.properties[name] || ""));
    }
  });
  return toJsxRuntime(tree, {
    Fragment,
    components: components as JsxComponents,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}

// The block comes parsed in its place in the whole text, so no text of its own is parsed.
const BlockView = memo(function BlockView({ block, onLink }: { block: Block; onLink?: ((t: string) => void) | undefined }) {
  const components: Components = {
    // The renderer's own attributes stay (a footnote's anchor and its back-reference).
    a: ({ node: _node, href, children, ...rest }) => (
      <Link {...rest} href={href} onLink={onLink}>
        {children}
      </Link>
    ),
  };
  return <>{draw(block, components)}</>;
});

// Whether a block's tree begins (or ends) with raw HTML, which is drawn as its text rather than as an
// element of its own.
function edgeIsText(block: Block | undefined, end: "first" | "last"): boolean {
  const nodes = block?.children ?? [];
  return nodes[end === "first" ? 0 : nodes.length - 1]?.type === "html";
}

// A run of blocks, the first of them block `first` of the text. The renderer puts a line break between
// top-level blocks: without it, blocks drawn as text (raw HTML) would run together. A full run of
// settled blocks never changes, so it is not drawn again.
//
// Each run stands in an element of its own, so that the layout of a growing reply walks the runs and
// the last run's blocks rather than every block of the text. Such an element lays out as its blocks
// would without it (no box edges, margins collapsing through it), except where a block drawn as text
// meets the run's edge: that text would share a line with the text of the next run's first block in
// the whole text, so such a run is drawn with no box of its own.
const Run = memo(function Run({ blocks, first, onLink }: { blocks: readonly Block[]; first: number; onLink?: ((t: string) => void) | undefined }) {
  const flow = edgeIsText(blocks[0], "first") || edgeIsText(blocks[blocks.length - 1], "last");
  return (
    <div className={flow ? "md-run md-run-flow" : "md-run"}>
      {blocks.flatMap((block, i) => {
        const view = <BlockView key={i} block={block} onLink={onLink} />;
        return first + i > 0 ? [`\n`, view] : [view];
      })}
    </div>
  );
});

// The blocks in runs of CHUNK by their place in the text, settled or not: a block that settles keeps
// its run and its place in it, so what was drawn of it stays.
function runsOf({ settled, open }: BlockList): (readonly Block[])[] {
  if (open.length === 0) return [...settled];
  // A full run stays as it is; the open blocks fill up a run that isn't.
  const last = settled[settled.length - 1];
  const filling = last !== undefined && last.length < CHUNK;
  const runs = filling ? settled.slice(0, -1) : [...settled];
  let run = filling ? [...last] : [];
  for (const block of open) {
    if (run.length === CHUNK) {
      runs.push(run);
      run = [];
    }
    run.push(block);
  }
  runs.push(run);
  return runs;
}

/**
 * The text is rendered block by block, each block a top-level node of the whole text's parse, each
 * memoised: while a reply streams only its unsettled end is parsed again and drawn again, and a long
 * reply's end costs no second parse of everything before it.
 */
export const Markdown = memo(function Markdown({ text, onLink }: MarkdownProps) {
  const [splitter] = useState(() => {
    const same = new SameBlocks();
    return { blocks: new MarkdownBlocks((block) => same.adopt(block)), same };
  });
  const runs = useMemo(() => {
    const split = splitter.blocks.split(text);
    return runsOf({ settled: split.settled, open: splitter.same.keep(split.open) });
  }, [text, splitter]);
  return (
    <div className="markdown">
      {runs.map((run, i) => (
        <Run key={i} blocks={run} first={i * CHUNK} onLink={onLink} />
      ))}
    </div>
  );
});
