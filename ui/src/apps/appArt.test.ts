import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import * as simpleIcons from "simple-icons";
import { BRANDS, LOGO_SET, NAME_TABLE } from "./appArt";
import { COLLECTION_MARKS, MARKS, type Collection } from "./artwork";
import { collectionNames, collectionSvg, COLLECTIONS, logoFiles } from "./logoFiles";
import { APP_LOGO_SLUGS, BRAND_SLUGS, GLYPH_BRANDS, MARK_SLUGS } from "./slugs";

const packageSlugs = new Map(Object.values(simpleIcons).map((icon) => [icon.slug, icon]));
const parse = (source: string) => new DOMParser().parseFromString(source, "image/svg+xml").documentElement;
// Each shape as the web view would read it: its element and the attributes that draw it.
const shapes = (svg: Element) =>
  [...svg.querySelectorAll("*")].map((e) => [e.localName, ...["d", "fill", "cx", "r", "x", "width", "stop-color"].map((a) => e.getAttribute(a))]);

describe("the slug tables", () => {
  it("know every slug once: 113 logo slots, 95 brands (81 marks, 14 glyphs), 126 names", () => {
    expect([APP_LOGO_SLUGS.length, new Set(APP_LOGO_SLUGS).size]).toEqual([113, 113]);
    expect([BRAND_SLUGS.length, new Set(BRAND_SLUGS).size, MARK_SLUGS.length]).toEqual([95, 95, 81]);
    expect(Object.keys(GLYPH_BRANDS).every((s) => BRAND_SLUGS.includes(s))).toBe(true);
    expect(NAME_TABLE.size).toBe(126);
    for (const [key, slug] of NAME_TABLE) expect(key).toBe(slug.replace(/_/g, ""));
  });

  it.each([
    ["googlesheets", "google_sheets"],
    ["notebooklm", "notebook_lm"],
    ["saps4hana", "sap_s4hana"],
    ["googlecontacts", "google_contacts"],
    ["granolamcp", "granola_mcp"],
    ["toneden", "toneden"],
    ["harvest", "harvest"],
  ])("the name %s leads to %s", (key, slug) => {
    expect(NAME_TABLE.get(key)).toBe(slug);
  });
});

describe("the brands' artwork", () => {
  it("ships one logo file for each logo slot with a mark, and nothing else", () => {
    const files = logoFiles();
    expect(files.map((f) => f.fileName)).toEqual([...LOGO_SET].map((s) => `app-logos/${s}.svg`));
    expect(LOGO_SET.size).toBe(87);
    for (const slug of LOGO_SET) expect(APP_LOGO_SLUGS).toContain(slug);
    for (const { fileName, source } of files) {
      const slug = fileName.slice("app-logos/".length, -".svg".length);
      const mark = MARKS[slug];
      const svg = parse(source);
      expect([svg.nodeName, svg.namespaceURI, svg.getAttributeNames()], slug).toEqual(["svg", "http://www.w3.org/2000/svg", ["xmlns", "viewBox"]]);
      if (mark) {
        expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
        expect(shapes(svg)).toEqual([["path", mark.path, `#${mark.hex}`, null, null, null, null, null]]);
      }
    }
  });

  // A table over the collections: the file draws the collection's own shapes in the collection's box.
  it.each([
    ["salesforce", "0 0 256 180"],
    ["microsoft_teams", "0 0 256 239"],
    ["slackbot", "0 0 256 256"],
    ["microsoft_excel", "0 0 32 32"],
    ["microsoft_outlook", "0 0 512 512"],
    ["canva", "0 0 128 128"],
  ])("draws %s as its collection does", (slug, viewBox) => {
    const file = logoFiles().find((f) => f.fileName === `app-logos/${slug}.svg`);
    const source = parse(collectionSvg(COLLECTION_MARKS[slug]!));
    const svg = parse(file?.source ?? "");
    expect(svg.getAttribute("viewBox")).toBe(viewBox);
    expect(shapes(svg)).toEqual(shapes(source));
    expect(shapes(svg).length).toBeGreaterThan(0);
  });

  it("takes each collection's marks only under CC0 or MIT terms as its package gives them, with the notice MIT asks for", () => {
    const require = createRequire(import.meta.url);
    const declared = (collection: Collection) => {
      const info = collection.startsWith("@iconify-json/") ? `${collection}/info.json` : `${collection}/package.json`;
      const json = JSON.parse(readFileSync(require.resolve(info), "utf8")) as { license: string | { spdx: string } };
      return typeof json.license === "string" ? json.license : json.license.spdx;
    };
    for (const [collection, terms] of Object.entries(COLLECTIONS) as [Collection, (typeof COLLECTIONS)[Collection]][]) {
      expect([collection, declared(collection)]).toEqual([collection, terms.licence]);
      expect(["CC0-1.0", "MIT"]).toContain(terms.licence);
    }
    for (const { fileName, source } of logoFiles()) {
      const mark = COLLECTION_MARKS[fileName.slice("app-logos/".length, -".svg".length)];
      const terms = mark ? COLLECTIONS[mark.collection] : undefined;
      if (terms?.licence === "MIT") expect(source, fileName).toContain(`<!-- ${terms.notice} -->`);
      else expect(source, fileName).not.toContain("<!--");
    }
  });

  it("gives each brand with a mark its path and colour, and the glyph brands their text", () => {
    for (const slug of MARK_SLUGS) {
      const mark = MARKS[slug];
      expect(BRANDS.get(slug)).toEqual(mark ? { hex: mark.hex, path: mark.path } : undefined);
    }
    expect(BRANDS.get("monday")).toEqual({ glyph: "m", hex: "6161FF" });
    expect(BRANDS.size).toBe(14 + MARK_SLUGS.filter((s) => MARKS[s]).length);
    // no collection carries these brands' marks (fathom and kit only as other brands' names)
    expect(MARK_SLUGS.filter((s) => !MARKS[s])).toEqual(["fathom", "kit", "google_contacts"]);
    for (const entry of BRANDS.values()) expect(entry.hex).toMatch(/^[0-9A-F]{6}$/);
  });

  // The package names some brands otherwise than the apps do; each such mapping is meant.
  it.each([
    ["google_sheets", "googlesheets"],
    ["google_search_console", "googlesearchconsole"],
    ["notebook_lm", "notebooklm"],
    ["stack_exchange", "stackexchange"],
    ["digital_ocean", "digitalocean"],
    ["hugging_face", "huggingface"],
    ["cal", "caldotcom"],
    ["discordbot", "discord"],
    ["pinterest_ads", "pinterest"],
    ["reddit_ads", "reddit"],
    ["tiktok_ads", "tiktok"],
    ["sap_s4hana", "sap"],
    ["googlesuper", "google"],
    ["zoho_bigin", "zoho"],
    ["zoho_books", "zoho"],
    ["zoho_desk", "zoho"],
    ["zoho_mail", "zoho"],
  ])("%s is drawn with the package's %s", (slug, packageSlug) => {
    expect(MARKS[slug]).toBe(packageSlugs.get(packageSlug));
  });

  it("takes every other mark under the app's own slug, and misses none the collections have", () => {
    const mapped = new Set(["google_analytics", "google_calendar", "google_classroom", "google_docs", "google_drive", "google_maps", "google_search_console", "google_sheets", "google_slides", "notebook_lm", "stack_exchange", "digital_ocean", "hugging_face", "cal", "discordbot", "pinterest_ads", "reddit_ads", "tiktok_ads", "sap_s4hana", "googlesuper", "zoho_bigin", "zoho_books", "zoho_desk", "zoho_mail"]);
    for (const [slug, mark] of Object.entries(MARKS)) {
      expect(APP_LOGO_SLUGS.includes(slug) || BRAND_SLUGS.includes(slug)).toBe(true);
      if (!mapped.has(slug)) expect(mark.slug).toBe(slug);
    }
    for (const slug of Object.keys(COLLECTION_MARKS)) {
      expect([slug, APP_LOGO_SLUGS.includes(slug), slug in MARKS]).toEqual([slug, true, false]);
    }
    // The collections' marks of these names belong to other brands than the apps: a programming
    // language, a web-analytics service, a gear-list site.
    const otherBrands = new Set(["dart", "fathom", "kit"]);
    const names = collectionNames();
    // (a glyph brand without a logo slot, such as monday, keeps its glyph whatever they carry)
    for (const slug of new Set([...APP_LOGO_SLUGS, ...MARK_SLUGS])) {
      if (MARKS[slug] || COLLECTION_MARKS[slug] || otherBrands.has(slug)) continue;
      const spellings = [...new Set([slug.replace(/_/g, ""), slug.replace(/_/g, "-")])].flatMap((s) => [s, `${s}-icon`, `file-type-${s}`]);
      expect([slug, packageSlugs.has(slug.replace(/_/g, "")), spellings.filter((s) => names.has(s))]).toEqual([slug, false, []]);
    }
  });
});
