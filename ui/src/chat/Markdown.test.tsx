import { fireEvent, render, screen } from "@testing-library/react";
import { Markdown } from "./Markdown";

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
});
