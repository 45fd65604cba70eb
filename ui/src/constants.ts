// Values and small rules shared by several views.

export const ORDERED_MODES = ["ask", "accept_edits", "workspace"] as const;
export type OrderedMode = (typeof ORDERED_MODES)[number];
export type PermissionMode = OrderedMode | "free";

export interface ModelTier {
  tier: "auto" | "light" | "default" | "strong";
  label: string;
  title: string;
}

export const MODEL_TIERS: readonly ModelTier[] = [
  {
    tier: "auto",
    label: "Auto",
    title: "The agent picks the model per message: the strong one for design and hard code",
  },
  { tier: "light", label: "Light", title: "The quick, cheap model, for short questions and chat" },
  { tier: "default", label: "Default", title: "The usual model, whatever the message asks" },
  {
    tier: "strong",
    label: "Strong",
    title: "The strongest model, every message (it counts more toward today's budget)",
  },
];

export const UPLOAD_EXTENSIONS = ["pdf", "docx", "xlsx", "csv", "txt", "md", "zip"] as const;

/** The extension after the last dot, lower-cased; none without a dot. */
export function fileExtension(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? undefined : name.slice(dot + 1).toLowerCase();
}

/** The composer's refusal of a file it can't upload, or undefined when the type is accepted. */
export function uploadRefusal(name: string): string | undefined {
  const ext = fileExtension(name);
  if (ext !== undefined && (UPLOAD_EXTENSIONS as readonly string[]).includes(ext)) return undefined;
  return `${name}: this file type isn't supported yet. Use PDF, DOCX, XLSX, CSV or text.`;
}

/** Fits a wanted mode to what the Hub allows: the highest allowed mode not above it, else "ask". */
export function fitMode(wanted: OrderedMode, allowed: readonly string[] | undefined): OrderedMode {
  if (allowed === undefined || allowed.includes(wanted)) return wanted;
  for (let i = ORDERED_MODES.indexOf(wanted) - 1; i >= 0; i--) {
    const mode = ORDERED_MODES[i];
    if (mode !== undefined && allowed.includes(mode)) return mode;
  }
  return "ask";
}

/** Any mode fitted to what the Hub allows: an ordered mode as `fitMode` fits it; any other stays as it is. */
export function fitAnyMode(wanted: string, allowed: readonly string[] | undefined): string {
  return (ORDERED_MODES as readonly string[]).includes(wanted) ? fitMode(wanted as OrderedMode, allowed) : wanted;
}

/** The highest mode the list allows; undefined when no list is known. */
export function highestAllowedMode(
  allowed: readonly string[] | undefined,
): PermissionMode | undefined {
  if (allowed === undefined) return undefined;
  for (const mode of ["free", "workspace", "accept_edits", "ask"] as const) {
    if (allowed.includes(mode)) return mode;
  }
  return "ask";
}

export type Locale = "pt" | "en";

export function interfaceLocale(language: string | undefined): Locale {
  return (language ?? "en").toLowerCase().startsWith("pt") ? "pt" : "en";
}

/** A fresh key for one send of a turn: a version-4 UUID as 32 hex digits. */
export function newTurnKey(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The IANA zone the web view resolves, or undefined when it gives none. */
export function localTimeZone(): string | undefined {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone ? zone : undefined;
  } catch {
    return undefined;
  }
}
