// A brand's mark taken from a mark collection is drawn by the web view from our own origin, so what
// ships of it is only shapes and their paint: anything that could run, load or link (scripts,
// handlers, styles, pictures, foreign content, a reference outside the file) makes the mark refused
// rather than trimmed, and what is kept is written out again from what was read, never copied.

export type SanitisedSvg = { ok: true; viewBox: string; body: string } | { ok: false; error: string };

const SHAPES = new Set([
  "g", "defs", "path", "circle", "ellipse", "rect", "line", "polyline", "polygon", "linearGradient",
  "radialGradient", "stop", "clipPath", "mask", "use",
]);

const ATTRIBUTES = new Set([
  "id", "d", "x", "y", "width", "height", "rx", "ry", "cx", "cy", "r", "fx", "fy", "x1", "y1", "x2", "y2",
  "points", "transform", "fill", "fill-rule", "fill-opacity", "stroke", "stroke-width", "stroke-linecap",
  "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "stroke-opacity",
  "opacity", "clip-path", "clip-rule", "mask", "offset", "stop-color", "stop-opacity", "gradientTransform",
  "gradientUnits", "spreadMethod", "clipPathUnits", "maskUnits", "maskContentUnits", "href", "xlink:href",
]);

// The root's own description of itself, which the logo file replaces with its own.
const ROOT_DROPPED = new Set(["xmlns", "xmlns:xlink", "version", "width", "height", "role", "aria-label", "aria-hidden"]);

const ENTITIES: Readonly<Record<string, string>> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

// A comment, an end tag, a start tag (with its attributes), text, or anything else that starts with "<".
const TOKEN = /<!--[\s\S]*?-->|<\/([A-Za-z][\w:.-]*)\s*>|<([A-Za-z][\w:.-]*)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>|([^<]+)|(<.?)/gy;
const ATTRIBUTE = /\s+([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const LOCAL_URL = /url\(\s*(['"]?)#[\w.:-]+\1\s*\)/g;

function decode(value: string): string | { error: string } {
  let bad: string | undefined;
  const text = value.replace(/&[^;&\s]*;?/g, (entity) => {
    const m = /^&(?:#(\d+)|#x([0-9a-fA-F]+)|([a-z]+));$/.exec(entity);
    const code = m?.[1] !== undefined ? Number(m[1]) : m?.[2] !== undefined ? parseInt(m[2], 16) : undefined;
    if (code !== undefined && code <= 0x10ffff) return String.fromCodePoint(code);
    const named = m?.[3] !== undefined ? ENTITIES[m[3]] : undefined;
    if (named !== undefined) return named;
    bad ??= entity;
    return "";
  });
  return bad === undefined ? text : { error: `unknown entity ${bad}` };
}

const escape = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** The attributes of one element as they may ship, or why they may not. */
function readAttributes(source: string, root: boolean): { written: string; viewBox?: string } | { error: string } {
  let written = "";
  let viewBox: string | undefined;
  for (const m of source.matchAll(ATTRIBUTE)) {
    const name = m[1]!;
    const value = decode(m[2] ?? m[3] ?? "");
    if (typeof value !== "string") return value;
    if (root && name === "viewBox") {
      viewBox = value;
      continue;
    }
    if (root && ROOT_DROPPED.has(name)) continue;
    if (!ATTRIBUTES.has(name)) return { error: `attribute ${name} not allowed` };
    if (name === "href" || name === "xlink:href") {
      if (!/^#[\w.:-]+$/.test(value)) return { error: `reference ${value} not allowed` };
      written += ` href="${escape(value)}"`;
      continue;
    }
    if (/url\s*\(/i.test(value.replace(LOCAL_URL, ""))) return { error: `reference ${value} not allowed` };
    written += ` ${name}="${escape(value)}"`;
  }
  return viewBox === undefined ? { written } : { written, viewBox };
}

function usableViewBox(text: string | undefined): string | undefined {
  const parts = text?.trim().split(/[\s,]+/).map(Number);
  if (parts?.length !== 4 || parts.some((n) => !Number.isFinite(n)) || parts[2]! <= 0 || parts[3]! <= 0) return undefined;
  return parts.join(" ");
}

/** One SVG document reduced to its view box and its shapes, or the first thing that refuses it. */
export function sanitiseSvg(markup: string): SanitisedSvg {
  const open: string[] = [];
  let body = "";
  let viewBox: string | undefined;
  let rootClosed = false;
  let rootPaint = "";
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(markup); m !== null; m = TOKEN.exec(markup)) {
    const [token, end, start, attributes, selfClosing, text, stray] = m;
    if (token.startsWith("<!--")) continue;
    if (text !== undefined) {
      if (text.trim() === "") continue;
      return { ok: false, error: rootClosed ? "content after the root" : "text not allowed" };
    }
    if (stray !== undefined) return { ok: false, error: rootClosed ? "content after the root" : `markup ${stray} not allowed` };
    if (rootClosed) return { ok: false, error: "content after the root" };
    if (end !== undefined) {
      if (open.at(-1) !== end) {
        return { ok: false, error: open.includes(end) ? `element ${open.at(-1)} left open` : `end of ${end} without its start` };
      }
      open.pop();
      if (open.length === 0) rootClosed = true;
      else body += `</${end}>`;
      continue;
    }
    const name = start!;
    const root = open.length === 0;
    if (root !== (name === "svg")) return { ok: false, error: `element ${name} not allowed` };
    if (!root && !SHAPES.has(name)) return { ok: false, error: `element ${name} not allowed` };
    const read = readAttributes(attributes ?? "", root);
    if ("error" in read) return { ok: false, error: read.error };
    if (root) {
      viewBox = usableViewBox(read.viewBox);
      if (viewBox === undefined) return { ok: false, error: "no usable view box" };
      // the root's own paint (a fill or a stroke for every shape) stays, on a group around them
      rootPaint = read.written;
    } else body += selfClosing ? `<${name}${read.written}/>` : `<${name}${read.written}>`;
    if (selfClosing) {
      if (root) rootClosed = true;
    } else open.push(name);
  }
  if (open.length > 0) return { ok: false, error: `element ${open.at(-1)} left open` };
  if (viewBox === undefined) return { ok: false, error: "no usable view box" };
  return { ok: true, viewBox, body: rootPaint === "" ? body : `<g${rootPaint}>${body}</g>` };
}
