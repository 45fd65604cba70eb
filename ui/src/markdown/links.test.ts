import { isLocalLink, isPageLink, pageLinksIn, routeLink, KOB_WEB_ORIGIN } from "./links";

describe("link classifier", () => {
  it.each([
    ["report.html", true, true],
    ["./site/Index.HTM?x=1#top", true, true],
    ["/abs/page.html", true, true],
    ["file:///tmp/a.html", true, true],
    ["notes.md", true, false],
    ["#section", false, false],
    ["", false, false],
    ["https://example.com/a.html", false, false],
    ["mailto:a@b.c", false, false],
    ["C:/pages/a.html", false, false],
  ])("%s: local %s, page %s", (target, local, page) => {
    expect(isLocalLink(target)).toBe(local);
    expect(isPageLink(target)).toBe(page);
  });

  it("finds page links written as Markdown links, with angle brackets and titles", () => {
    const md = 'See [a](a.html), [b](<out/b.htm> "B"), [c](https://x.org/c.html) and [d]( d.md ).';
    expect(pageLinksIn(md)).toEqual(["a.html", "out/b.htm"]);
  });
});

describe("routeLink", () => {
  function bridge(fail?: string) {
    const calls: string[] = [];
    const act = (name: string) => async (...args: string[]) => {
      calls.push(`${name} ${args.join(" ")}`);
      if (fail) throw { message: fail };
    };
    return { calls, b: { openKob: act("kob"), openWorkspaceLink: act("link"), openUrl: act("url") } };
  }

  it.each<[string, string | null, string[]]>([
    [`${KOB_WEB_ORIGIN}/apps?x=1#y`, null, ["kob /apps?x=1#y"]],
    ["#top", "w", []],
    ["notes/a.md", "w", ["link w notes/a.md"]],
    ["mailto:a@b.c", null, ["url mailto:a@b.c"]],
    ["https://example.com", null, ["url https://example.com"]],
    ["javascript:alert(1)", null, []],
    ["data:text/html,x", null, []],
  ])("%s goes where it belongs", async (target, folder, want) => {
    const { b, calls } = bridge();
    await routeLink(b, target, folder, null);
    expect(calls).toEqual(want);
  });

  it("shows a page in the page view, and needs a folder for local links", async () => {
    const { b, calls } = bridge();
    const pages: string[] = [];
    await routeLink(b, "site/index.html", "w", (h) => pages.push(h));
    expect(pages).toEqual(["site/index.html"]);
    expect(calls).toEqual([]);
    await expect(routeLink(b, "report.html", null, null)).rejects.toThrow(
      "Couldn't open report.html: open the chat's folder first.",
    );
  });

  it("wraps an opener's failure in a sentence", async () => {
    const { b } = bridge("refused: not here");
    await expect(routeLink(b, "a.md", "w")).rejects.toThrow("Couldn't open a.md: refused: not here");
    await expect(routeLink(b, "https://x.org")).rejects.toThrow("Couldn't open https://x.org: refused: not here");
  });
});
