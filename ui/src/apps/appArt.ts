// Where an app's tile gets its artwork: a logo file of the embedded assets, a brand entry (a mark
// drawn as one path, or a short glyph, on the brand's colour), or a letter on a colour made from
// its name.

/** Slugs whose logo file the program carries at /app-logos/{slug}.svg. */
export const LOGO_SET: ReadonlySet<string> = new Set<string>([]);

export interface BrandEntry {
  hex: string;
  path?: string;
  glyph?: string;
}

/** Brands by slug. The marks drawn as paths are the brands' own artwork; only glyphs are here. */
export const BRANDS: Readonly<Record<string, BrandEntry>> = {
  canva: { hex: "00C4CC", glyph: "C" },
  dynamics365: { hex: "0B53CE", glyph: "D" },
  googlesuper: { hex: "4285F4", glyph: "G" },
  linkedin: { hex: "0A66C2", glyph: "in" },
  microsoft_excel: { hex: "107C41", glyph: "X" },
  microsoft_onedrive: { hex: "0364B8", glyph: "OD" },
  microsoft_outlook: { hex: "0078D4", glyph: "O" },
  microsoft_sharepoint: { hex: "038387", glyph: "S" },
  microsoft_teams: { hex: "5059C9", glyph: "T" },
  microsoft_word: { hex: "185ABD", glyph: "W" },
  monday: { hex: "6161FF", glyph: "m" },
  salesforce: { hex: "00A1E0", glyph: "SF" },
  slack: { hex: "4A154B", glyph: "#" },
  slackbot: { hex: "4A154B", glyph: "#" },
};

/** The slugs the name table knows besides the logo set and the brands. */
const EXTRA_SLUGS = ["granola_mcp", "mercury_mcp", "plain", "pylon_mcp", "toneden"];

export function normaliseName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, "");
}

let nameTable: Map<string, string> | undefined;
/** A normalised display name to its slug: each slug without its "_". */
export function slugForName(name: string): string | undefined {
  nameTable ??= new Map(
    [...LOGO_SET, ...Object.keys(BRANDS), ...EXTRA_SLUGS].map((slug) => [slug.replace(/_/g, ""), slug] as const),
  );
  return nameTable.get(normaliseName(name));
}

export function brandFor(slug: string | undefined, name: string): BrandEntry | undefined {
  if (slug !== undefined && BRANDS[slug]) return BRANDS[slug];
  const bySlug = slugForName(name);
  return bySlug !== undefined ? BRANDS[bySlug] : undefined;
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
