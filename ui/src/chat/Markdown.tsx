import { memo, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { markdownBlocks } from "./markdownBlocks";

export interface MarkdownProps {
  text: string;
  onLink?: ((target: string) => void) | undefined;
  /** A reply still arriving: rendered block by block so that only the growing block is parsed again. */
  streaming?: boolean;
}

const remarkPlugins = [remarkGfm];
const rehypePlugins = [rehypeHighlight];

function Link({ href, children, onLink }: { href?: string | undefined; children?: ReactNode; onLink?: ((t: string) => void) | undefined }) {
  const click = (e: MouseEvent<HTMLAnchorElement>) => {
    // The web view never navigates from a reply; the chat decides what a link opens.
    e.preventDefault();
    if (href && onLink) onLink(href);
  };
  return (
    <a href={href} onClick={click}>
      {children}
    </a>
  );
}

// Raw HTML in a reply is shown as its source text (react-markdown's default without a raw-HTML plug-in),
// and link targets pass its URL filter, which empties javascript:, data:, file: and every other scheme
// beyond http(s), irc(s), mailto and xmpp.
const Block = memo(function Block({ text, onLink }: { text: string; onLink?: ((t: string) => void) | undefined }) {
  const components: Components = {
    a: ({ href, children }) => (
      <Link href={href} onLink={onLink}>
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

export const Markdown = memo(function Markdown({ text, onLink, streaming }: MarkdownProps) {
  return (
    <div className="markdown">
      {streaming ? (
        markdownBlocks(text).map((block, i) => <Block key={i} text={block} onLink={onLink} />)
      ) : (
        <Block text={text} onLink={onLink} />
      )}
    </div>
  );
});
