import { memo, useMemo, useRef, type ComponentPropsWithoutRef, type MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { MarkdownBlocks } from "./markdownBlocks";

export interface MarkdownProps {
  text: string;
  onLink?: ((target: string) => void) | undefined;
}

const remarkPlugins = [remarkGfm];
// The highlighter registers its grammars when the plug-in is set up, and the renderer sets up its
// plug-ins on every render: set it up once and hand the same transform to every render.
const highlight = rehypeHighlight();
const rehypePlugins = [() => highlight];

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

// Raw HTML in a reply is shown as its source text (react-markdown's default without a raw-HTML plug-in),
// and link targets pass its URL filter, which empties javascript:, data:, file: and every other scheme
// beyond http(s), irc(s), mailto and xmpp.
const Block = memo(function Block({ text, onLink }: { text: string; onLink?: ((t: string) => void) | undefined }) {
  const components: Components = {
    // The renderer's own attributes stay (a footnote's anchor and its back-reference).
    a: ({ node: _node, href, children, ...rest }) => (
      <Link {...rest} href={href} onLink={onLink}>
        {children}
      </Link>
    ),
  };
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {text}
    </ReactMarkdown>
  );
});

// A run of settled blocks; a full run never changes, so it is not drawn again.
const Run = memo(function Run({ blocks, onLink }: { blocks: readonly string[]; onLink?: ((t: string) => void) | undefined }) {
  return (
    <>
      {blocks.map((block, i) => (
        <Block key={i} text={block} onLink={onLink} />
      ))}
    </>
  );
});

/**
 * The text is rendered block by block, split where the Markdown parser ends each top-level block, each
 * block memoised: while a reply streams only its unsettled end is parsed again, and a long reply's end
 * costs no second parse of everything before it.
 */
export const Markdown = memo(function Markdown({ text, onLink }: MarkdownProps) {
  const splitter = useRef<MarkdownBlocks | null>(null);
  splitter.current ??= new MarkdownBlocks();
  const list = useMemo(() => splitter.current?.split(text) ?? { settled: [], open: [text] }, [text]);
  return (
    <div className="markdown">
      {list.settled.map((run, i) => (
        <Run key={`s${i}`} blocks={run} onLink={onLink} />
      ))}
      {list.open.map((block, i) => (
        <Block key={`o${i}`} text={block} onLink={onLink} />
      ))}
    </div>
  );
});
