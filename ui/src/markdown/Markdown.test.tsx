import { act, fireEvent, render, screen } from "@testing-library/react";
import { tests as commonMarkExamples } from "commonmark-spec";
import { createRoot } from "react-dom/client";
import ReactMarkdown from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { Markdown, warmMarkdown } from "./Markdown";
import { CHUNK } from "./markdownBlocks";

// The plain reference: the whole text through the renderer at once. The highlighter is set up once
// (its grammars take longer to register than a small text takes to render); its transform is the same.
// Drawn inside act(), as Testing Library draws the views under test, so the draw is done on return.
const highlight = rehypeHighlight();
const reference = document.createElement("div");
const referenceRoot = createRoot(reference);
function wholeMarkup(text: string): string {
  act(() =>
    referenceRoot.render(
      <ReactMarkdown remarkPlugins={[remarkGfm]} rehypePlugins={[() => highlight]}>
        {text}
      </ReactMarkdown>,
    ),
  );
  return reference.innerHTML;
}

// The markup of the drawn blocks, the runs they stand in left out: a run lays out as its blocks would
// without it (the styles' part, told by its class, is checked on its own below).
function markupOf(container: Element): string {
  const md = container.querySelector(".markdown");
  expect(md).not.toBeNull();
  const copy = (md as Element).cloneNode(true) as Element;
  for (const run of copy.querySelectorAll(":scope > .md-run")) run.replaceWith(...run.childNodes);
  expect(copy.querySelector(".md-run")).toBeNull();
  return copy.innerHTML;
}

// Renders the text as it streams in, one character at a time, and gives each prefix whose markup
// differs from the whole render of that prefix, with both markups.
function streamedMismatches(text: string): [string, string, string][] {
  const { container, rerender, unmount } = render(<Markdown text="" />);
  const bad: [string, string, string][] = [];
  for (let end = 1; end <= text.length; end++) {
    const prefix = text.slice(0, end);
    rerender(<Markdown text={prefix} />);
    const got = markupOf(container);
    const want = wholeMarkup(prefix);
    if (got !== want) bad.push([prefix, got, want]);
  }
  unmount();
  return bad;
}

const REPLIES: [string, string][] = [
  ["a loose numbered list with a continuation paragraph", "1. First\n\n   The first step, in more words.\n\n2. Second\n\n3. Third\n\nDone."],
  ["a nested list after a blank line", "- outer\n\n  - inner one\n  - inner two\n\n- outer again\n\nAfter."],
  ["indented code inside a list item", "1. Run this:\n\n       make all\n\n       make test\n\n2. Then look."],
  ["top-level indented code with blank lines", "Code:\n\n    one\n\n    two\n\nText."],
  ["a quote over blank lines, lazy lines and a nested list", "> quoted\n>\n> - a\n> - b\nlazy\n\n> another\n\nplain"],
  ["a table between paragraphs", "Before\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\nafter the table\n\nEnd"],
  ["HTML-looking text over blank lines", "<div>\n\n*inside*\n\n</div>\n\n<!-- a\n\ncomment -->\n\n<b>bold</b> text"],
  ["fenced code with blank lines and a longer fence", "````md\n```\n\nnot closed\n````\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\nafter"],
  ["setext headings and thematic breaks", "Title\n=====\n\nSub\n---\n\n***\n\n- item\n---\n\ntext"],
  ["tasks, strike-through and autolinks", "- [x] done\n- [ ] open\n\n~~old~~ https://example.com and www.example.org\n\n1) one\n2) two"],
  ["a list that starts at seven and a tab", "7. seven\n\n8. eight\n\n\tcode after a tab\n\n- a\n\t- b"],
  ["reference links and footnotes", "See [the guide][g] and a note[^1].\n\n- item\n\n[g]: https://example.com/guide\n\n[^1]: The note."],
  // After a paragraph line the parser reads a new block's first line as interrupting it.
  ["a numbered list that can't interrupt inside a bullet after a paragraph", "Steps:\n- 3. third\n"],
  ["a bare bullet inside a quote after a paragraph", "Intro:\n> -\n> x\n"],
  ["a bare dash after indented code", "    make\n-\n"],
  ["a setext underline after a paragraph", "Title\n-\n\nnext"],
  ["HTML-looking blocks, each shown as its text", "<div>\nfirst\n</div>\n\n<div>\nsecond\n</div>\n\n<p>third</p>"],
  [
    "blocks over blank lines after paragraphs, lists and quotes",
    "Intro line\n- a\n- b\n\n> quote\n> - c\n\n    code\n\n- 3. nested?\n\nText\n1. one\n\n<div>\n\nend",
  ],
  // The parse starts again after a closed fence and after a list followed by an unindented line.
  [
    "blocks after closed fences",
    "```py\nx = 1\n```\n\n- 3. x\n\n~~~\ny\n~~~\n\n    code\n-\n\n```\n```\n\n  indented text\n\nend",
  ],
  ["blocks after lists", "- a\n- b\n\n- 3. x\n\n1. one\n\n    code?\n\n* c\n\n  more of c\n\n| t |\n|---|\n| 1 |\n\n-\n\nend"],
  ["a list whose items hold code, then text", "- a\n\n  ```\n  x\n  ```\n\nafter\n\n-    one\n\n     two\n\n    a\tb\n\nz"],
  ["indented code after a list that ends in an empty item or in code", "Intro\n\n*\n\n    one\n      two\n\n1.  a\n\n         b\n\n    three\n      four\n\nend"],
];

describe("Markdown rendered block by block", () => {
  it.each(REPLIES)("%s renders as the whole text does", (_name, text) => {
    const { container } = render(<Markdown text={text} />);
    expect(markupOf(container)).toBe(wholeMarkup(text));
  });

  it.each(REPLIES)("%s renders as the whole text does at every step while it streams", (_name, text) => {
    expect(streamedMismatches(text)).toEqual([]);
  });

  it("keeps what it drew of a block when the block settles, past a run's end too, and stays the whole render", () => {
    const blocks = Array.from({ length: CHUNK + 6 }, (_, i) => (i % 3 === 2 ? `\`\`\`js\nconst x = ${i};\n\`\`\`` : `para ${i}`));
    const text = blocks.join("\n\n");
    // Blocks up to CHUNK - 1 finished (the last of them not yet settled), the next one begun.
    const middle = text.indexOf(blocks[CHUNK] as string) + 3;
    expect(streamedMismatches(text)).toEqual([]);
    const { container, rerender } = render(<Markdown text={text.slice(0, middle)} />);
    const drawn = () => [...container.querySelectorAll(".markdown > .md-run > *")];
    const before = drawn().slice(0, CHUNK);
    for (let end = middle; end <= text.length; end += 5) rerender(<Markdown text={text.slice(0, end)} />);
    rerender(<Markdown text={text} />);
    expect(markupOf(container)).toBe(wholeMarkup(text));
    const after = drawn().slice(0, CHUNK);
    expect(after).toHaveLength(CHUNK);
    after.forEach((element, i) => expect(element, `block ${i}`).toBe(before[i]));
  });

  it("gives a run no box of its own only where a block drawn as text meets its edge", () => {
    const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `para ${i}`);
    const cases: [string, string[], boolean[]][] = [
      ["paragraphs only", paragraphs(CHUNK + 3), [false, false]],
      ["raw HTML on both sides of a run's end", [...paragraphs(CHUNK - 1), "<div>x</div>", "<div>y</div>", "end"], [true, true]],
      ["raw HTML ending the first run", [...paragraphs(CHUNK - 1), "<div>x</div>", "end"], [true, false]],
      ["raw HTML inside a run", [...paragraphs(3), "<div>x</div>", ...paragraphs(CHUNK)], [false, false]],
      ["raw HTML starting the text", ["<div>x</div>", ...paragraphs(CHUNK)], [true, false]],
    ];
    for (const [name, blocks, flows] of cases) {
      const text = blocks.join("\n\n");
      const { container, unmount } = render(<Markdown text={text} />);
      const runs = [...container.querySelectorAll(".markdown > .md-run")];
      expect(runs.map((r) => r.classList.contains("md-run-flow")), name).toEqual(flows);
      expect(markupOf(container), name).toBe(wholeMarkup(text));
      unmount();
    }
  });

  it("draws blocks shown as text apart, as the whole text does", () => {
    const { container } = render(<Markdown text={"<div>\n\n</div>"} />);
    expect((container.querySelector(".markdown") as HTMLElement).textContent).toBe("<div>\n</div>");
  });
});

describe("Markdown rendered block by block, over the CommonMark examples", () => {
  it.each(commonMarkExamples.map((e) => [e.number, e.section, e.markdown] as const))(
    "example %i (%s) renders as the whole text does, finished and at every prefix",
    (_number, _section, markdown) => {
      const { container, unmount } = render(<Markdown text={markdown} />);
      expect(markupOf(container)).toBe(wholeMarkup(markdown));
      unmount();
      expect(streamedMismatches(markdown)).toEqual([]);
    },
  );
});

describe("Markdown", () => {
  it("shows raw HTML as text and runs none of it", () => {
    (window as unknown as { pwned?: boolean }).pwned = false;
    const text = 'Look <img src=x onerror="window.pwned=true"> and <script>window.pwned=true</script> <b>bold</b>';
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.pwned=true">');
    expect(container.textContent).toContain("<script>window.pwned=true</script>");
    expect((window as unknown as { pwned?: boolean }).pwned).toBe(false);
  });

  it.each([
    ["javascript:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["data:text/html,hi", ""],
    ["https://example.com/a", "https://example.com/a"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["notes/a.md", "notes/a.md"],
  ])("a link to %s keeps the target %j and a click never navigates", (target, want) => {
    const onLink = vi.fn();
    render(<Markdown text={`[go](${target})`} onLink={onLink} />);
    const link = screen.getByText("go");
    expect(link.getAttribute("href") ?? "").toBe(want);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(link, click);
    expect(click.defaultPrevented).toBe(true);
    expect(onLink.mock.calls).toEqual(want === "" ? [] : [[want]]);
  });

  it("highlights a named language, leaves an unknown or unnamed one plain", () => {
    const text = "```js\nconst a = 1;\n```\n\n```nosuchlang\nx\n```\n\n```\nplain\n```";
    const { container } = render(<Markdown text={text} />);
    const codes = [...container.querySelectorAll("pre code")];
    expect(codes).toHaveLength(3);
    expect(codes[0]?.className).toContain("hljs");
    expect(codes[0]?.querySelector(".hljs-keyword")?.textContent).toBe("const");
    expect(codes[1]?.querySelector("[class^=hljs-]")).toBeNull();
    expect(codes[2]?.className).not.toContain("hljs");
  });

  it("renders GitHub tables, task lists and footnotes", () => {
    const text = "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\nA claim[^1].\n\n[^1]: The source.";
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelector("table td")?.textContent).toBe("1");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(container.querySelector("section[data-footnotes] li")?.textContent).toContain("The source.");
  });

  it("builds the grammars and draws a sample reply ahead, one step per task while nothing streams, then renders as the whole render does", () => {
    vi.useFakeTimers();
    try {
      let streaming = true;
      const elements = document.body.getElementsByTagName("*").length;
      const stop = warmMarkdown({ startMs: 10, gapMs: 5, quiet: () => !streaming });
      vi.advanceTimersByTime(100);
      expect(vi.getTimerCount()).toBe(1);
      streaming = false;
      // The last step draws the sample reply in a root of its own: inside act(), as any draw the test causes.
      act(() => vi.runAllTimers());
      expect(vi.getTimerCount()).toBe(0);
      // The sample drawn in the page is gone with everything it drew.
      expect(document.body.getElementsByTagName("*").length).toBe(elements);
      stop();
      warmMarkdown({ startMs: 10 })();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
    const text = "```python\ndef f():\n    return 1\n```\n\n```cpp\nint main() {}\n```";
    const { container } = render(<Markdown text={text} />);
    expect(markupOf(container)).toBe(wholeMarkup(text));
    expect(container.querySelector(".hljs-keyword")?.textContent).toBe("def");
  });
});
