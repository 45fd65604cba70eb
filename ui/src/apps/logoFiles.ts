// The app tiles' logo files, made at build time (vite.config.ts) from the marks artwork.ts names.
// Only the build and the tests read this module: the collections are whole packages of marks, and
// the page's script must carry none of them.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname } from "node:path";
import { icons as devicon } from "@iconify-json/devicon";
import { icons as logos } from "@iconify-json/logos";
import { icons as vscodeIcons } from "@iconify-json/vscode-icons";
import type { IconifyJSON } from "@iconify/types";
import { LOGO_SET } from "./appArt";
import { COLLECTION_MARKS, logoSvg, MARKS, type Collection, type CollectionMark } from "./artwork";
import { sanitiseSvg } from "./svgMark";

/** Each collection's terms as its package gives them; MIT asks that its notice go with each copy. */
export const COLLECTIONS: Readonly<Record<Collection, { licence: "CC0-1.0" } | { licence: "MIT"; notice: string }>> = {
  "@iconify-json/devicon": { licence: "MIT", notice: "Devicon, Copyright (c) 2014 konpa, MIT License" },
  "@iconify-json/logos": { licence: "CC0-1.0" },
  "@iconify-json/vscode-icons": { licence: "MIT", notice: "vscode-icons, Copyright The vscode-icons Contributors, MIT License" },
  "super-tiny-icons": { licence: "MIT", notice: "Super Tiny Icons, Copyright (c) 2017 Terence Eden, MIT License" },
};

const ICON_SETS: Readonly<Record<Exclude<Collection, "super-tiny-icons">, IconifyJSON>> = {
  "@iconify-json/devicon": devicon,
  "@iconify-json/logos": logos,
  "@iconify-json/vscode-icons": vscodeIcons,
};

const require = createRequire(import.meta.url);
const tinyIconsFolder = () => `${dirname(require.resolve("super-tiny-icons/package.json"))}/images/svg`;

/** An icon set's mark as an SVG document: its shapes in its own box. Only a mark of its own is taken;
 * an alias (another mark, perhaps turned, flipped or in another box) is none. */
function iconSetSvg(set: IconifyJSON, name: string): string {
  const icon = set.icons[name];
  if (!icon) return "";
  const box = [icon.left ?? set.left ?? 0, icon.top ?? set.top ?? 0, icon.width ?? set.width ?? 16, icon.height ?? set.height ?? 16];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${box.join(" ")}">${icon.body}</svg>`;
}

/** The collection's own text of a mark (empty when it has no mark of that name). */
export function collectionSvg(mark: CollectionMark): string {
  if (mark.collection !== "super-tiny-icons") return iconSetSvg(ICON_SETS[mark.collection], mark.name);
  if (!/^[\w-]+$/.test(mark.name)) return "";
  try {
    return readFileSync(`${tinyIconsFolder()}/${mark.name}.svg`, "utf8");
  } catch {
    return "";
  }
}

/** Every mark name the other collections have. */
export function collectionNames(): ReadonlySet<string> {
  const tiny = readdirSync(tinyIconsFolder()).map((f) => f.replace(/\.svg$/, ""));
  return new Set([...Object.values(ICON_SETS).flatMap((set) => [...Object.keys(set.icons), ...Object.keys(set.aliases ?? {})]), ...tiny]);
}

function collectionLogo(slug: string, mark: CollectionMark): string {
  const source = collectionSvg(mark);
  const read = source === "" ? { ok: false as const, error: "no such mark" } : sanitiseSvg(source);
  // A mark missing or refused here is a collection that changed under us: the build stops rather
  // than ship it.
  if (!read.ok) throw new Error(`app logo ${slug} (${mark.collection} ${mark.name}): ${read.error}`);
  const terms = COLLECTIONS[mark.collection];
  const notice = terms.licence === "MIT" ? `<!-- ${terms.notice} -->` : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${read.viewBox}">${notice}${read.body}</svg>\n`;
}

/** The logo files that ship, as the build makes them: path (below the output folder) and text. */
export function logoFiles(): { fileName: string; source: string }[] {
  return [...LOGO_SET].map((slug) => {
    const mark = MARKS[slug];
    return { fileName: `app-logos/${slug}.svg`, source: mark ? logoSvg(mark) : collectionLogo(slug, COLLECTION_MARKS[slug]!) };
  });
}
