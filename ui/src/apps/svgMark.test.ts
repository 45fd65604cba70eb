import { sanitiseSvg } from "./svgMark";

const svg = (inner: string, root = `viewBox="0 0 32 32"`) => `<svg xmlns="http://www.w3.org/2000/svg" ${root}>${inner}</svg>`;

describe("a mark from a collection", () => {
  it("keeps only its shapes: comments, blank text and the root's own attributes go, inner references stay", () => {
    const markup = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" aria-label="Mail" role="img" width="512" height="512" viewBox="0 0 512 512">
      <!-- drawn by hand -->
      <defs><linearGradient id="a" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color='#00f'/></linearGradient></defs>
      <path fill="url(#a)" d="M0 0h512v512H0z"/>
      <use xlink:href="#a" opacity=".5"/><g fill="#fff" transform="translate(1 2)"><circle cx="3" cy="4" r="5"></circle></g>
    </svg>`;
    expect(sanitiseSvg(markup)).toEqual({
      ok: true,
      viewBox: "0 0 512 512",
      body:
        `<defs><linearGradient id="a" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient></defs>` +
        `<path fill="url(#a)" d="M0 0h512v512H0z"/><use href="#a" opacity=".5"/><g fill="#fff" transform="translate(1 2)"><circle cx="3" cy="4" r="5"></circle></g>`,
    });
  });

  it.each([
    ["the entities of a value, written again", svg(`<path id="a&amp;b" d="M0 0&#x20;h1"/>`), `<path id="a&amp;b" d="M0 0 h1"/>`],
    ["the root's paint, on a group", svg(`<path d="M0 0"/>`, `viewBox="0 0 32 32" fill="none" stroke="#000"`), `<g fill="none" stroke="#000"><path d="M0 0"/></g>`],
  ])("keeps %s", (_, markup, body) => {
    expect(sanitiseSvg(markup)).toEqual({ ok: true, viewBox: "0 0 32 32", body });
  });

  it.each([
    ["a script", svg(`<script>alert(1)</script><path d="M0 0"/>`), "element script not allowed"],
    ["an event handler", svg(`<path d="M0 0" onclick="alert(1)"/>`), "attribute onclick not allowed"],
    ["an event handler on the root", `<svg viewBox="0 0 1 1" onload="alert(1)"><path d="M0 0"/></svg>`, "attribute onload not allowed"],
    ["foreign content", svg(`<foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject>`), "element foreignObject not allowed"],
    ["a picture", svg(`<image href="https://example.test/x.png"/>`), "element image not allowed"],
    ["a link", svg(`<a href="https://example.test"><path d="M0 0"/></a>`), "element a not allowed"],
    ["a style sheet", svg(`<style>path{fill:url(https://example.test/x)}</style>`), "element style not allowed"],
    ["an inline style", svg(`<path style="fill:red" d="M0 0"/>`), "attribute style not allowed"],
    ["a reference to another file", svg(`<use href="other.svg#a"/>`), "reference other.svg#a not allowed"],
    ["a script address", svg(`<use xlink:href="javascript:alert(1)"/>`), "reference javascript:alert(1) not allowed"],
    ["a paint from another file", svg(`<path fill="url(https://example.test/p.svg#g)" d="M0 0"/>`), "reference url(https://example.test/p.svg#g) not allowed"],
    ["a nested root", svg(`<svg viewBox="0 0 1 1"><path d="M0 0"/></svg>`), "element svg not allowed"],
    ["a declared entity", `<!DOCTYPE svg [<!ENTITY x "y">]>` + svg(`<path d="&x;"/>`), "markup <! not allowed"],
    ["an unknown entity", svg(`<path d="M0 0&x;"/>`), "unknown entity &x;"],
    ["text not allowed", svg(`hello<path d="M0 0"/>`), "text not allowed"],
    ["an unclosed element", svg(`<g><path d="M0 0"/>`), "element g left open"],
    ["a stray end", svg(`<path d="M0 0"/></g>`), "end of g without its start"],
    ["content after the root", svg(`<path d="M0 0"/>`) + `<script>alert(1)</script>`, "content after the root"],
    ["no view box", `<svg width="24" height="24"><path d="M0 0"/></svg>`, "no usable view box"],
    ["a view box with no area", svg(`<path d="M0 0"/>`, `viewBox="0 0 0 24"`), "no usable view box"],
  ])("refuses %s", (_, markup, error) => {
    expect(sanitiseSvg(markup)).toEqual({ ok: false, error });
  });
});
