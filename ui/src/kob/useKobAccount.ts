// The platform account as the settings screen holds it while open: read at once, read again
// every 3 s while a device sign-in is pending, its organizations once linked, and the actions
// that link, unlink and choose the organization.

import { useCallback, useEffect, useRef, useState } from "react";
import { asAccount, type KobAccount, type KobOrg } from "./connections";
import type { KobBridge } from "./bridge";

export const ACCOUNT_POLL_MS = 3000;

export interface KobAccountState {
  account: KobAccount | null;
  orgs: KobOrg[] | null;
  error: string | null;
  busy: boolean;
  connect(): void;
  chooseOrg(uuid: string): void;
  disconnect(): void;
  openLogin(): void;
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

function asOrgs(v: unknown): KobOrg[] {
  return Array.isArray(v)
    ? v.filter((o): o is KobOrg => typeof o === "object" && o !== null && typeof o.uuid === "string" && typeof o.name === "string")
    : [];
}

export function useKobAccount(bridge: KobBridge, pollMs = ACCOUNT_POLL_MS): KobAccountState {
  const [account, setAccount] = useState<KobAccount | null>(null);
  const [orgs, setOrgs] = useState<KobOrg[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const wasPending = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const read = useCallback(async () => {
    try {
      const a = asAccount(await bridge.kobAccount());
      if (!live.current || !a) return;
      if (a.state === "linked" && wasPending.current) {
        wasPending.current = false;
        void bridge.openKob("/").catch(() => undefined);
      }
      if (a.state === "pending") wasPending.current = true;
      setAccount(a);
    } catch (e) {
      if (live.current) setError(errorText(e));
    }
  }, [bridge]);

  useEffect(() => {
    void read();
  }, [read]);

  useEffect(() => {
    if (account?.state !== "pending") return;
    const t = setInterval(() => void read(), pollMs);
    return () => clearInterval(t);
  }, [account?.state, read, pollMs]);

  useEffect(() => {
    if (account?.state !== "linked" || orgs !== null) return;
    bridge.kobOrgs().then(
      (o) => live.current && setOrgs(asOrgs(o)),
      (e: unknown) => live.current && setError(errorText(e)),
    );
  }, [account?.state, orgs, bridge]);

  const act = useCallback((work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    work()
      .catch((e: unknown) => live.current && setError(errorText(e)))
      .finally(() => live.current && setBusy(false));
  }, []);

  return {
    account,
    orgs,
    error,
    busy,
    connect: () =>
      act(async () => {
        const started = (await bridge.kobLink()) as { user_code?: unknown; verification_uri?: unknown };
        const pending: KobAccount = {
          state: "pending",
          user_code: String(started.user_code ?? ""),
          verification_uri: String(started.verification_uri ?? ""),
        };
        wasPending.current = true;
        setAccount(pending);
        await bridge.openKobLogin(pending.verification_uri ?? "");
      }),
    chooseOrg: (uuid) =>
      act(async () => {
        const org = (await bridge.kobSetOrg(uuid)) as KobOrg;
        setAccount((a) => (a && a.state === "linked" ? { ...a, org } : a));
      }),
    disconnect: () =>
      act(async () => {
        await bridge.kobUnlink();
        setOrgs(null);
        setAccount({ state: "unlinked" });
      }),
    openLogin: () => {
      if (account?.verification_uri) void bridge.openKobLogin(account.verification_uri).catch((e: unknown) => setError(errorText(e)));
    },
  };
}
