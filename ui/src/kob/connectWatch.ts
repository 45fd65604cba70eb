// The connect watch: opens the platform window on an app's connect flow, follows the window's
// connect stage and re-reads the organization's connections until a new one of the app shows up.
// One watch per organization and app; later callers share its outcome.

import {
  asAccount,
  cacheConnections,
  connectionKey,
  connectionMatchesApp,
  fetchConnections,
  loadCachedConnections,
  type ConnectionRecord,
} from "./connections";
import { sessionCheck } from "../state/localState";

export interface ConnectTarget {
  org?: string;
  slug: string;
  name: string;
}

export type WatchState = "connected" | "unconfirmed" | "closed" | "timeout" | "moved" | "not_offered";

export interface WatchOutcome {
  state: WatchState;
  connection?: ConnectionRecord;
}

export interface WatchBridge {
  openKobConnect(goal: { org?: string; slug: string; name: string }): Promise<void>;
  kobConnectStage(): Promise<unknown>;
  closeKobConnect(): Promise<void>;
  kobConnections(org?: string): Promise<ConnectionRecord[]>;
  kobAccount(): Promise<unknown>;
  kobSaveConnections(orgUuid: string, records: readonly ConnectionRecord[]): Promise<unknown>;
}

export interface WatchTiming {
  pollMs: number;
  giveUpMs: number;
  browserCheckMs: number;
  closeDelayMs: number;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export const WATCH_TIMING: WatchTiming = {
  pollMs: 1000,
  giveUpMs: 900_000,
  browserCheckMs: 3000,
  closeDelayMs: 1500,
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

export function browserConnectNotice(name: string): string {
  return `Finish connecting ${name} in your browser: it opened there. Larkspur sees it once KOB lists it, even if you close the Velmor window.`;
}

export function connectProblemNotice(state: string, name: string): string | undefined {
  if (state === "moved")
    return `Larkspur couldn't open KOB's Connections page: KOB sent the Velmor window somewhere else, so it may have moved the page. In that window, connect ${name} from Tools & Integrations › Connections › Browse Agent Apps.`;
  if (state === "not_offered")
    return `KOB doesn't offer ${name} to connect in this organization, or it's connected already. The Velmor window shows the apps KOB offers: pick it there if it's listed under another name.`;
  return undefined;
}

interface Running {
  outcome: Promise<WatchOutcome>;
  listeners: Set<() => void>;
  browserSeen: boolean;
}

const watches = new Map<string, Running>();

function openGoal(target: ConnectTarget) {
  return target.org !== undefined ? { org: target.org, slug: target.slug, name: target.name } : { slug: target.slug, name: target.name };
}

export async function startConnectWatch(
  bridge: WatchBridge,
  target: ConnectTarget,
  onOpened?: () => void,
  onBrowser?: () => void,
  timing: WatchTiming = WATCH_TIMING,
): Promise<WatchOutcome> {
  const key = `${target.org ?? ""}/${target.slug}`;
  const same = watches.get(key);
  if (same) {
    if (onBrowser) same.listeners.add(onBrowser);
    await bridge.openKobConnect(openGoal(target));
    onOpened?.();
    if (same.browserSeen) onBrowser?.();
    return same.outcome;
  }

  const before = fetchConnections(bridge, target.org).catch(() => loadCachedConnections(target.org) ?? []);
  let settle: { resolve: (o: WatchOutcome) => void; reject: (e: unknown) => void } | undefined;
  const outcome = new Promise<WatchOutcome>((resolve, reject) => (settle = { resolve, reject }));
  outcome.catch(() => undefined);
  const running: Running = { outcome, listeners: new Set(), browserSeen: false };
  if (onBrowser) running.listeners.add(onBrowser);
  watches.set(key, running);
  try {
    await bridge.openKobConnect(openGoal(target));
  } catch (e) {
    watches.delete(key);
    settle?.reject(e);
    throw e;
  }
  onOpened?.();
  follow(bridge, target, running, await before, timing)
    .finally(() => watches.delete(key))
    .then(settle?.resolve, settle?.reject);
  return outcome;
}

async function follow(
  bridge: WatchBridge,
  target: ConnectTarget,
  running: Running,
  before: ConnectionRecord[],
  t: WatchTiming,
): Promise<WatchOutcome> {
  const baseline = new Set(before.map(connectionKey));
  const started = t.now();
  // A watch outlives a sign-out (it waits on the platform window up to its give-up time): what it
  // finds afterwards belongs to the account that left, and the cleared cache stays cleared.
  const session = sessionCheck();
  let lastList: ConnectionRecord[] | null = null;
  let lastCheck = -Infinity;

  const check = async (): Promise<ConnectionRecord | undefined> => {
    lastCheck = t.now();
    try {
      lastList = await fetchConnections(bridge, target.org);
    } catch {
      lastList = null;
      return undefined;
    }
    return lastList.find((r) => connectionMatchesApp(r, target.slug, target.name) && !baseline.has(connectionKey(r)));
  };
  const save = async () => {
    if (!lastList || !session()) return;
    cacheConnections(target.org, lastList);
    try {
      const account = asAccount(await bridge.kobAccount());
      if (!session()) return;
      if (account?.state === "linked" && account.org) await bridge.kobSaveConnections(account.org.uuid, lastList);
    } catch {
      // the Hub hears of it at the next sync
    }
  };
  const close = () => bridge.closeKobConnect().catch(() => undefined);

  while (t.now() - started < t.giveUpMs) {
    await t.sleep(t.pollMs);
    let stage: unknown;
    try {
      stage = await bridge.kobConnectStage();
    } catch {
      stage = "started";
    }
    if (stage === "moved" || stage === "not_offered") return { state: stage };
    if (stage === "browser") {
      if (!running.browserSeen) {
        running.browserSeen = true;
        for (const l of running.listeners) l();
      }
      if (t.now() - lastCheck < t.browserCheckMs) continue;
      const found = await check();
      if (!found) continue;
      await save();
      await close();
      return { state: "connected", connection: found };
    }
    if (stage === "returned" || stage === "closed") {
      const found = await check();
      if (stage === "returned" && !found) continue;
      await save();
      if (stage === "returned") await t.sleep(t.closeDelayMs);
      await close();
      if (found) return { state: stage === "returned" ? "connected" : "unconfirmed", connection: found };
      return { state: "closed" };
    }
  }
  return { state: "timeout" };
}
