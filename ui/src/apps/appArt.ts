// Where an app's tile gets its artwork: a logo file of the embedded assets, a brand entry (a mark
// drawn as one path, or a short glyph, on the brand's colour), or a letter on a colour made from
// its name. The logo files themselves are made by the build (logoFiles.ts).
import { COLLECTION_MARKS, MARKS } from "./artwork";
import { APP_LOGO_SLUGS, BRAND_SLUGS, GLYPH_BRANDS, MARK_SLUGS, NAME_ONLY_SLUGS } from "./slugs";

/** Slugs whose logo file the program carries at /app-logos/{slug}.svg: a simple mark's, or another
 * collection's. */
export const LOGO_SET: ReadonlySet<string> = new Set(APP_LOGO_SLUGS.filter((slug) => MARKS[slug] || COLLECTION_MARKS[slug]));

export interface BrandEntry {
  hex: string;
  path?: string;
  glyph?: string;
}

/** Brands by slug: the glyphs, and the marks at hand. A map, so that a slug such as "constructor"
 * finds nothing. */
export const BRANDS: ReadonlyMap<string, BrandEntry> = new Map<string, BrandEntry>([
  ...Object.entries(GLYPH_BRANDS),
  ...MARK_SLUGS.flatMap((slug) => {
    const mark = MARKS[slug];
    return mark ? [[slug, { hex: mark.hex.toUpperCase(), path: mark.path }] as const] : [];
  }),
]);

export function normaliseName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, "");
}

/** A normalised display name to its slug: each known slug without its "_". */
export const NAME_TABLE: ReadonlyMap<string, string> = new Map(
  [...APP_LOGO_SLUGS, ...BRAND_SLUGS, ...NAME_ONLY_SLUGS].map((slug) => [slug.replace(/_/g, ""), slug] as const),
);

export function slugForName(name: string): string | undefined {
  return NAME_TABLE.get(normaliseName(name));
}

export function brandFor(slug: string | undefined, name: string): BrandEntry | undefined {
  const own = slug !== undefined ? BRANDS.get(slug) : undefined;
  if (own) return own;
  const bySlug = slugForName(name);
  return bySlug !== undefined ? BRANDS.get(bySlug) : undefined;
}

export function tileColour(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.codePointAt(i) ?? 0;
    // outside the basic plane a character counts with its first UTF-16 unit
    h = (h * 31 + (code > 0xffff ? text.charCodeAt(i) : code)) % 360;
    if (code > 0xffff) i++;
  }
  return `hsl(${h} 45% 52%)`;
}
