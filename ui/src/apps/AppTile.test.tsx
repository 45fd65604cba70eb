import { render } from "@testing-library/react";
import { AppTile, type AppTileProps } from "./AppTile";
import { brandFor, tileColour } from "./appArt";
import { MARKS } from "./artwork";

// The colour as the DOM writes it back.
const css = (colour: string) => {
  const probe = document.createElement("span");
  probe.style.background = colour;
  return probe.style.background;
};

type Look =
  | { logo: string; side: number }
  | { mark: string; fill: string; side: number }
  | { text: string; background: string; fontSize: string };

// What each tile shows, by where its artwork comes from.
it.each<[string, AppTileProps, Look, string]>([
  // logo files
  ["a slug with a logo file", { slug: "google_sheets", name: "Google Sheets" }, { logo: "/app-logos/google_sheets.svg", side: 21 }, "9px"],
  ["the same logo found by the name alone", { name: "Google Sheets" }, { logo: "/app-logos/google_sheets.svg", side: 21 }, "9px"],
  ["a logo whose mark the package spells otherwise", { slug: "notebook_lm", name: "NotebookLM" }, { logo: "/app-logos/notebook_lm.svg", side: 21 }, "9px"],
  ["an unknown slug falls back to the name's logo", { slug: "acme_mail", name: "Gmail" }, { logo: "/app-logos/gmail.svg", side: 21 }, "9px"],
  ["a logo at the approval card's size", { name: "Gmail", size: 30 }, { logo: "/app-logos/gmail.svg", side: 19 }, "8px"],
  ["a logo from the full-colour collection", { slug: "salesforce", name: "Salesforce" }, { logo: "/app-logos/salesforce.svg", side: 21 }, "9px"],
  ["a glyph brand's logo found by the name alone", { name: "Slack" }, { logo: "/app-logos/slack.svg", side: 21 }, "9px"],
  ["a bot with its maker's logo", { slug: "slackbot", name: "Slackbot" }, { logo: "/app-logos/slackbot.svg", side: 21 }, "9px"],
  ["a logo from the file-type collection", { slug: "microsoft_excel", name: "Microsoft Excel" }, { logo: "/app-logos/microsoft_excel.svg", side: 21 }, "9px"],
  ["a logo from the tiny collection", { slug: "microsoft_outlook", name: "Microsoft Outlook" }, { logo: "/app-logos/microsoft_outlook.svg", side: 21 }, "9px"],
  ["a logo from the developer collection", { slug: "canva", name: "Canva" }, { logo: "/app-logos/canva.svg", side: 21 }, "9px"],
  ["a glyph brand's logo from the simple marks", { slug: "googlesuper", name: "Google Super" }, { logo: "/app-logos/googlesuper.svg", side: 21 }, "9px"],
  ["a product with its maker's logo", { slug: "zoho_books", name: "Zoho Books" }, { logo: "/app-logos/zoho_books.svg", side: 21 }, "9px"],
  // brand marks drawn as a path (brands without a logo slot)
  ["a brand's mark by slug", { slug: "shopify", name: "Shopify" }, { mark: MARKS["shopify"]!.path, fill: "#7AB55C", side: 19 }, "9px"],
  ["a brand's mark by name, spelled otherwise by the package", { name: "Cal" }, { mark: MARKS["cal"]!.path, fill: "#292929", side: 19 }, "9px"],
  // glyphs
  ["a glyph brand by slug", { slug: "monday", name: "monday.com" }, { text: "m", background: "rgb(97, 97, 255)", fontSize: "15px" }, "9px"],
  ["a logo slot no collection carries, with a glyph", { slug: "microsoft_sharepoint", name: "Microsoft SharePoint" }, { text: "S", background: "rgb(3, 131, 135)", fontSize: "15px" }, "9px"],
  ["a glyph brand found by its name", { name: "Dynamics 365" }, { text: "D", background: "rgb(11, 83, 206)", fontSize: "15px" }, "9px"],
  ["an unknown slug falls back to the name's glyph", { slug: "acme_docs", name: "Microsoft Word" }, { text: "W", background: "rgb(24, 90, 189)", fontSize: "15px" }, "9px"],
  // letters
  ["a known slug without artwork", { name: "Granola MCP" }, { text: "G", background: css(tileColour("granolamcp")), fontSize: "15px" }, "9px"],
  ["a logo slot no collection has a mark for", { slug: "harvest", name: "Harvest" }, { text: "H", background: css(tileColour("harvest")), fontSize: "15px" }, "9px"],
  ["a logo slot whose name the collections give another brand", { slug: "dart", name: "Dart" }, { text: "D", background: css(tileColour("dart")), fontSize: "15px" }, "9px"],
  ["a brand slot no collection has a mark for", { slug: "google_contacts", name: "Google Contacts" }, { text: "G", background: css(tileColour("google_contacts")), fontSize: "15px" }, "9px"],
  ["a slug missing from every table, coloured by the slug", { slug: "acme", name: "acme crm" }, { text: "A", background: css(tileColour("acme")), fontSize: "15px" }, "9px"],
  ["a blank name", { name: "  " }, { text: "?", background: css(tileColour("")), fontSize: "15px" }, "9px"],
])("%s", (_, props, look, radius) => {
  const { container } = render(<AppTile {...props} />);
  const tile = container.firstElementChild as HTMLElement;
  const size = `${props.size ?? 34}px`;
  expect([tile.style.width, tile.style.height, tile.style.borderRadius, tile.getAttribute("aria-hidden")]).toEqual([size, size, radius, "true"]);
  if ("logo" in look) {
    const img = tile.querySelector("img");
    expect([tile.dataset["testid"], tile.className]).toEqual(["app-logo", "app-tile logo"]);
    expect([img?.getAttribute("src"), img?.getAttribute("alt"), img?.getAttribute("draggable"), img?.getAttribute("width")]).toEqual([look.logo, "", "false", String(look.side)]);
  } else if ("mark" in look) {
    const svg = tile.querySelector("svg");
    expect([tile.dataset["testid"], tile.className, svg?.getAttribute("viewBox"), svg?.getAttribute("width")]).toEqual(["app-logo", "app-tile logo", "0 0 24 24", String(look.side)]);
    expect([svg?.querySelector("path")?.getAttribute("d"), svg?.querySelector("path")?.getAttribute("fill")]).toEqual([look.mark, look.fill]);
  } else {
    expect([tile.dataset["testid"], tile.className, tile.textContent]).toEqual(["app-glyph", "app-tile", look.text]);
    expect([tile.style.background, tile.style.fontSize]).toEqual([look.background, look.fontSize]);
  }
});

it("falls back from an unknown slug to the name", () => {
  expect(brandFor("nothing_known", "Slack")?.glyph).toBe("#");
  expect(brandFor("constructor", "")).toBeUndefined();
  expect(tileColour("ab")).toBe(`hsl(${(97 * 31 + 98) % 360} 45% 52%)`);
});
