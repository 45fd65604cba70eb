// Readers for JSON that arrives from the Hub or the native side. Events and stored chats are outside
// input: a member of the wrong type is read as absent instead of trusted.

export type JsonObject = { [key: string]: unknown };

export function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function text(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

export function num(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

export function bool(v: unknown): boolean | undefined {
  return typeof v === "boolean" ? v : undefined;
}

export function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

export function obj(v: unknown): JsonObject {
  return isObject(v) ? v : {};
}

/** The error's text form: the message of an Error-like value, else the value itself as text. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (isObject(e) && typeof e["message"] === "string") return e["message"];
  if (e instanceof Error) return e.message;
  return String(e);
}
