import "./apps.css";
import { brandFor, LOGO_SET, normaliseName, slugForName, tileColour } from "./appArt";

export interface AppTileProps {
  slug?: string | undefined;
  name: string;
  size?: number;
}

/** An outside app as a small square: its logo, its brand mark, or a coloured letter. */
export function AppTile({ slug, name, size = 34 }: AppTileProps) {
  const box = { width: size, height: size, borderRadius: Math.round(size * 0.26) };
  const logo = slug !== undefined && LOGO_SET.has(slug) ? slug : slugForName(name);
  if (logo !== undefined && LOGO_SET.has(logo)) {
    const side = Math.round(size * 0.62);
    return (
      <span className="app-tile logo" data-testid="app-logo" aria-hidden="true" style={box}>
        <img src={`/app-logos/${logo}.svg`} alt="" draggable={false} width={side} height={side} />
      </span>
    );
  }
  const brand = brandFor(slug, name);
  if (brand?.path) {
    const side = Math.round(size * 0.56);
    return (
      <span className="app-tile logo" data-testid="app-logo" aria-hidden="true" style={box}>
        <svg viewBox="0 0 24 24" width={side} height={side}>
          <path d={brand.path} fill={`#${brand.hex}`} />
        </svg>
      </span>
    );
  }
  const text = brand?.glyph ?? (name.trim().charAt(0).toUpperCase() || "?");
  const background = brand ? `#${brand.hex}` : tileColour(slug ?? normaliseName(name));
  const fontSize = Math.round(size * (text.length > 1 ? 0.36 : 0.44));
  return (
    <span className="app-tile" data-testid="app-glyph" aria-hidden="true" style={{ ...box, background, fontSize }}>
      {text}
    </span>
  );
}
