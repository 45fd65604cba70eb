import * as simpleIcons from "simple-icons";
import { BRANDS, LOGO_SET, logoFiles, NAME_TABLE } from "./appArt";
import { MARKS } from "./artwork";
import { APP_LOGO_SLUGS, BRAND_SLUGS, GLYPH_BRANDS, MARK_SLUGS } from "./slugs";

const packageSlugs = new Map(Object.values(simpleIcons).map((icon) => [icon.slug, icon]));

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
    expect(LOGO_SET.size).toBe(69);
    for (const slug of LOGO_SET) expect(APP_LOGO_SLUGS).toContain(slug);
    for (const { fileName, source } of files) {
      const slug = fileName.slice("app-logos/".length, -".svg".length);
      const mark = MARKS[slug];
      const svg = new DOMParser().parseFromString(source, "image/svg+xml").documentElement;
      expect([svg.nodeName, svg.getAttribute("viewBox")]).toEqual(["svg", "0 0 24 24"]);
      const path = svg.querySelector("path");
      expect([path?.getAttribute("d"), path?.getAttribute("fill")]).toEqual([mark?.path, `#${mark?.hex}`]);
    }
  });

  it("gives each brand with a mark its path and colour, and the glyph brands their text", () => {
    for (const slug of MARK_SLUGS) {
      const mark = MARKS[slug];
      expect(BRANDS.get(slug)).toEqual(mark ? { hex: mark.hex, path: mark.path } : undefined);
    }
    expect(BRANDS.get("monday")).toEqual({ glyph: "m", hex: "6161FF" });
    expect(BRANDS.size).toBe(14 + MARK_SLUGS.filter((s) => MARKS[s]).length);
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
  ])("%s is drawn with the package's %s", (slug, packageSlug) => {
    expect(MARKS[slug]).toBe(packageSlugs.get(packageSlug));
  });

  it("takes every other mark under the app's own slug, and misses none the package has", () => {
    const mapped = new Set(["google_analytics", "google_calendar", "google_classroom", "google_docs", "google_drive", "google_maps", "google_search_console", "google_sheets", "google_slides", "notebook_lm", "stack_exchange", "digital_ocean", "hugging_face", "cal", "discordbot", "pinterest_ads", "reddit_ads", "tiktok_ads", "sap_s4hana"]);
    for (const [slug, mark] of Object.entries(MARKS)) {
      expect(APP_LOGO_SLUGS.includes(slug) || BRAND_SLUGS.includes(slug)).toBe(true);
      if (!mapped.has(slug)) expect(mark.slug).toBe(slug);
    }
    // The package's marks of these names belong to other brands than the apps.
    const otherBrands = new Set(["dart", "fathom", "kit"]);
    for (const slug of new Set([...APP_LOGO_SLUGS, ...BRAND_SLUGS])) {
      if (packageSlugs.has(slug.replace(/_/g, "")) && !otherBrands.has(slug)) expect(MARKS[slug], slug).toBeDefined();
    }
  });
});
