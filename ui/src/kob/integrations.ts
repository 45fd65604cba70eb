// The app catalogue of the Integrations section as plain functions: reading the Hub's answers,
// the shown list (search rows first, connected apps first, filters, pages) and the counts.

import { connectionMatchesApp, type ConnectionRecord } from "./connections";

export const APPS_PER_PAGE = 24;
export const SEARCH_WAIT_MS = 220;
export const ACTION_FILTER_ABOVE = 8;
export const MIN_TOKEN_CHARS = 8;

export interface CatalogApp {
  slug: string;
  name: string;
  description: string;
  category: string;
  connected: boolean;
  tools: number;
  triggers: number;
  matches?: string[];
}

export interface SearchRow {
  slug: string;
  matches: string[];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function asCatalog(v: unknown): CatalogApp[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null && typeof a["slug"] === "string")
    .map((a) => ({
      slug: str(a["slug"]),
      name: str(a["name"]) || str(a["slug"]),
      description: str(a["description"]),
      category: str(a["category"]),
      connected: a["connected"] === true,
      tools: num(a["tools"]),
      triggers: num(a["triggers"]),
    }));
}

export function asSearchRows(v: unknown): SearchRow[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && typeof r["slug"] === "string")
    .map((r) => ({ slug: str(r["slug"]), matches: Array.isArray(r["matches"]) ? r["matches"].filter((m) => typeof m === "string") : [] }));
}

/** The catalogue as shown: an app is connected when the platform says so or a shown record is it. */
export function markConnected(catalog: readonly CatalogApp[], records: readonly ConnectionRecord[] | null): CatalogApp[] {
  return catalog.map((a) => ({
    ...a,
    connected: a.connected || (records ?? []).some((r) => connectionMatchesApp(r, a.slug, a.name)),
  }));
}

const byName = (a: CatalogApp, b: CatalogApp) => a.name.localeCompare(b.name);

export interface ListInput {
  apps: readonly CatalogApp[];
  query: string;
  rows: readonly SearchRow[] | null; // the search result for this query, null while searching
  filter: "all" | "connected";
  category: string | null;
}

export function shownApps({ apps, query, rows, filter, category }: ListInput): CatalogApp[] {
  let list: CatalogApp[];
  if (query === "") {
    list = [...apps].sort((a, b) => (a.connected === b.connected ? byName(a, b) : a.connected ? -1 : 1));
  } else {
    const bySlug = new Map(apps.map((a) => [a.slug, a]));
    const first: CatalogApp[] = [];
    for (const r of rows ?? []) {
      const a = bySlug.get(r.slug);
      if (a && !first.some((f) => f.slug === a.slug)) first.push({ ...a, matches: r.matches });
    }
    const q = query.toLowerCase();
    const rest = apps.filter((a) => !first.some((f) => f.slug === a.slug) && a.name.toLowerCase().includes(q));
    list = [...first, ...rest];
  }
  if (filter === "connected") list = list.filter((a) => a.connected);
  if (category !== null) list = list.filter((a) => a.category === category);
  return list;
}

/** Distinct categories by name, "Other" last, each with its count in the catalogue. */
export function categories(apps: readonly CatalogApp[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const a of apps) counts.set(a.category, (counts.get(a.category) ?? 0) + 1);
  return [...counts.entries()].sort(([a], [b]) => (a === "Other" ? 1 : b === "Other" ? -1 : a.localeCompare(b)));
}

export function pageCount(n: number): number {
  return Math.max(1, Math.ceil(n / APPS_PER_PAGE));
}

export function count(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
