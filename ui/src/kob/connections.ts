// The organization's connections on the hosted platform, as the front end keeps them: parsed
// from the pages that the native reader hands over, merged, matched to apps, cached per
// organization, fetched one at a time, synced at start and reported to the Hub.

import {
  readKey,
  removeKey,
  writeKey,
  KOB_CONNECTIONS_PREFIX,
  readKobAccountCache,
  sessionCheck,
  writeKobAccountCache,
} from "../state/localState";

// A type rather than an interface, so the Hub client's record input (an open object) takes it.
export type ConnectionRecord = {
  uuid: string;
  name: string;
  application: string;
  type: string;
  createdBy: string;
  tool?: string;
};

/** The raw answer of the native reader. */
export interface KobConnectionPages {
  agentApps: string | null;
  connections: string | null;
  connectionStatus: Record<string, unknown> | null;
}

export function asConnectionPages(v: unknown): KobConnectionPages {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const status = o["connectionStatus"];
  return {
    agentApps: typeof o["agentApps"] === "string" ? o["agentApps"] : null,
    connections: typeof o["connections"] === "string" ? o["connections"] : null,
    connectionStatus: typeof status === "object" && status !== null && !Array.isArray(status) ? (status as Record<string, unknown>) : null,
  };
}

const NAME_CELL = 0;
const APPLICATION_CELL = 4;
const CREATED_BY_CELL = 5;
const TYPE_CELL = 9;
const ROW_CELLS = 11;
const EDIT_ID = /\/connections\/([0-9a-f-]{36})\/edit$/;
export const APP_SLUG = /^[a-z0-9_]{1,64}$/;

export function normaliseAppName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, "");
}

const squash = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();

function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

export function parseConnectionsPage(html: string): ConnectionRecord[] {
  const doc = parseHtml(html);
  const out: ConnectionRecord[] = [];
  const seen = new Set<string>();
  for (const a of Array.from(doc.querySelectorAll("a[href]"))) {
    const href = a.getAttribute("href") ?? "";
    if (!href.endsWith("/edit") || a.getAttribute("data-turbo-frame") !== "connections_side_panel") continue;
    const id = EDIT_ID.exec(href)?.[1];
    if (!id || seen.has(id)) continue;
    let row: Element | null = a.parentElement;
    while (row && row.children.length < ROW_CELLS) row = row.parentElement;
    if (!row) continue;
    const cell = (i: number) => squash(row.children[i]?.textContent);
    seen.add(id);
    out.push({
      uuid: id,
      name: cell(NAME_CELL) || squash(a.textContent),
      application: cell(APPLICATION_CELL),
      type: cell(TYPE_CELL),
      createdBy: cell(CREATED_BY_CELL),
    });
  }
  return out;
}

function statusConnected(status: Record<string, unknown> | null, tool: string): boolean {
  const entry = status?.[tool];
  return typeof entry === "object" && entry !== null && (entry as { connected?: unknown }).connected === true;
}

const afterLastColon = (tool: string) => tool.slice(tool.lastIndexOf(":") + 1);

export function parseAgentAppsPage(html: string, status: Record<string, unknown> | null): ConnectionRecord[] {
  const doc = parseHtml(html);
  const out: ConnectionRecord[] = [];
  const seen = new Set<string>();
  for (const el of Array.from(doc.querySelectorAll('[data-tool-type="agent_app"][data-tool-id]'))) {
    const tool = el.getAttribute("data-tool-id") ?? "";
    if (el.getAttribute("data-status") !== "connected" && !statusConnected(status, tool)) continue;
    if (tool === "" || seen.has(tool)) continue;
    const pick = [el.getAttribute("data-search-name"), el.getAttribute("data-sort-name"), afterLastColon(tool)].find(
      (n) => n !== null && n !== "",
    );
    const application = (pick ?? "").trim();
    if (application === "") continue;
    seen.add(tool);
    out.push({ uuid: "private", name: "", application, type: "", createdBy: "", tool });
  }
  return out;
}

function shortNames(slug: string, name: string): string[] {
  const out: string[] = [];
  for (const parts of [slug.split("_"), name.split(/\s+/).filter((p) => p !== "")]) {
    if (parts.length > 1) out.push(normaliseAppName(parts.slice(1).join("")));
  }
  return out;
}

export function connectionMatchesApp(record: ConnectionRecord, slug: string, name: string): boolean {
  const own = [normaliseAppName(record.application), normaliseAppName(record.tool ? afterLastColon(record.tool) : "")].filter(
    (n) => n !== "",
  );
  const app = [normaliseAppName(slug), normaliseAppName(name), ...shortNames(slug, name)].filter((n) => n !== "");
  return own.some((n) => app.includes(n));
}

export function mergeConnectionPages(pages: KobConnectionPages): ConnectionRecord[] {
  const old = pages.connections !== null ? parseConnectionsPage(pages.connections) : [];
  const apps = pages.agentApps !== null ? parseAgentAppsPage(pages.agentApps, pages.connectionStatus) : [];
  const kept = apps.filter((a) => {
    const slug = a.tool ? afterLastColon(a.tool) : "";
    return !old.some((o) => connectionMatchesApp(o, slug, a.application));
  });
  return [...old, ...kept];
}

export function connectionKey(record: ConnectionRecord): string {
  if (record.uuid !== "private") return record.uuid;
  return "app:" + (record.tool ?? normaliseAppName(record.application));
}

// The cache, one list per organization name.

function isRecord(v: unknown): v is ConnectionRecord {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return ["uuid", "name", "application", "type", "createdBy"].every((k) => typeof r[k] === "string");
}

export function loadCachedConnections(org: string | null | undefined): ConnectionRecord[] | null {
  const v = readKey(KOB_CONNECTIONS_PREFIX + (org ?? ""));
  return Array.isArray(v) && v.every(isRecord) ? v : null;
}

export function cacheConnections(org: string | null | undefined, list: ConnectionRecord[]): void {
  writeKey(KOB_CONNECTIONS_PREFIX + (org ?? ""), list);
}

export function forgetCachedConnections(org: string | null | undefined): void {
  removeKey(KOB_CONNECTIONS_PREFIX + (org ?? ""));
}

// Fetches run one at a time, in the order asked; asks for the same organization share one.

export interface ConnectionsBridge {
  kobConnections(org?: string): Promise<ConnectionRecord[]>;
}

let chain: Promise<unknown> = Promise.resolve();
const running = new Map<string, Promise<ConnectionRecord[]>>();

export function fetchConnections(bridge: ConnectionsBridge, org?: string | null): Promise<ConnectionRecord[]> {
  const key = org ?? "";
  const same = running.get(key);
  if (same) return same;
  const fetch = chain
    .catch(() => undefined)
    .then(() => bridge.kobConnections(org ?? undefined))
    .finally(() => {
      if (running.get(key) === fetch) running.delete(key);
    });
  running.set(key, fetch);
  chain = fetch.catch(() => undefined);
  return fetch;
}

// The platform account as the Hub tells it.

export interface KobOrg {
  uuid: string;
  name: string;
}

export interface KobAccount {
  state: string;
  email?: string | null;
  org?: KobOrg | null;
  user_code?: string;
  verification_uri?: string;
}

export function asAccount(v: unknown): KobAccount | null {
  if (typeof v !== "object" || v === null) return null;
  const a = v as Record<string, unknown>;
  if (typeof a["state"] !== "string") return null;
  const org = a["org"] as Record<string, unknown> | null | undefined;
  const out: KobAccount = { state: a["state"] };
  if (typeof a["email"] === "string") out.email = a["email"];
  out.org = org && typeof org["uuid"] === "string" && typeof org["name"] === "string" ? { uuid: org["uuid"], name: org["name"] } : null;
  if (typeof a["user_code"] === "string") out.user_code = a["user_code"];
  if (typeof a["verification_uri"] === "string") out.verification_uri = a["verification_uri"];
  return out;
}

export interface SyncBridge extends ConnectionsBridge {
  kobAccount(): Promise<unknown>;
  kobSaveConnections(orgUuid: string, records: readonly ConnectionRecord[]): Promise<unknown>;
}

export async function syncConnectionsAtStart(bridge: SyncBridge): Promise<void> {
  // A sign-out while the sync waits clears the caches for good: the sync then writes and reports nothing.
  const session = sessionCheck();
  const signedOut = () => !session();
  const cached = asAccount(readKobAccountCache());
  const early = cached?.state === "linked" && cached.org ? fetchConnections(bridge, cached.org.name) : null;
  early?.catch(() => undefined);
  let account: KobAccount | null;
  try {
    account = asAccount(await bridge.kobAccount());
  } catch {
    return;
  }
  if (signedOut()) return;
  if (account) writeKobAccountCache(account);
  if (account?.state !== "linked" || !account.org) return;
  const org = account.org;
  try {
    const same = cached?.org && cached.org.uuid === org.uuid && cached.org.name === org.name;
    const list = same && early ? await early : await fetchConnections(bridge, org.name);
    if (signedOut()) return;
    cacheConnections(org.name, list);
    await bridge.kobSaveConnections(org.uuid, list).catch(() => undefined);
  } catch {
    // the sync only decorates
  }
}
