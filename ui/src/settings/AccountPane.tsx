// The Larkspur account: who is signed in, signing out here or everywhere, the signed-in devices and
// the organisation's policy.

import { useEffect, useState } from "react";
import { errorText, isObject, list, obj, text } from "../json";
import { Icon } from "../icons/Icon";
import { useLive } from "../widgets/useLive";
import { useSingleFlight } from "../widgets/useSingleFlight";
import type { AccountBridge } from "./bridge";
import { deviceHint, deviceName, policyHint, policyRows } from "./texts";
import { FormError } from "../widgets/FormError";

function DevicesCard({ bridge }: { bridge: AccountBridge }) {
  const [devices, setDevices] = useState<Record<string, unknown>[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  useEffect(() => {
    bridge.devices().then(
      (answer) => !view.gone && setDevices(list(answer).filter(isObject)),
      (e) => !view.gone && setError(errorText(e)),
    );
  }, [bridge, view]);

  const revoke = (device: Record<string, unknown>) => single(() => revokeOnce(device));
  async function revokeOnce(device: Record<string, unknown>) {
    const label = text(device["label"]) ?? "";
    if (!(await bridge.confirm(`Sign out "${label || "this device"}"? It will need to sign in again.`))) return;
    try {
      await bridge.revokeDevice(text(device["id"]) ?? "");
      if (!view.gone) setDevices((d) => d && d.filter((x) => x !== device));
    } catch (e) {
      if (!view.gone) setError(errorText(e));
    }
  }

  return (
    <section className="pane-card" aria-labelledby="devices-title">
      <h3 id="devices-title">Signed-in devices</h3>
      {devices === null && error === null && <p className="muted">Loading…</p>}
      {devices !== null && (
        <ul className="pane-list">
          {devices.map((d, i) => {
            const label = text(d["label"]) ?? "";
            return (
              <li key={text(d["id"]) ?? i} className="pane-row">
                <div className="pane-row-text">
                  <span>{deviceName(label, d["current"] === true)}</span>
                  <span className="muted">{deviceHint(d)}</span>
                </div>
                {d["current"] !== true && (
                  <button type="button" className="icon-button" aria-label={`Sign out ${label || "device"}`} title="Sign out" onClick={() => void revoke(d)}>
                    <Icon name="trash" size={14} />
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <FormError text={error} />
    </section>
  );
}

function PolicyCard({ bridge }: { bridge: AccountBridge }) {
  const [answer, setAnswer] = useState<Record<string, unknown> | null>(null);
  const view = useLive();
  useEffect(() => {
    bridge.policy().then(
      (a) => !view.gone && isObject(a) && setAnswer(a),
      () => undefined,
    );
  }, [bridge, view]);
  if (answer === null) return null;
  const note = text(answer["modes_note"]);
  return (
    <section className="pane-card" aria-labelledby="policy-title">
      <h3 id="policy-title">Organization policy</h3>
      <p className="muted">{policyHint(answer)}</p>
      <dl className="policy-terms">
        {policyRows(obj(answer["policy"])).map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {note && <p className="muted">{note}</p>}
    </section>
  );
}

export interface AccountPaneProps {
  bridge: AccountBridge;
  onSignedOut: () => void;
}

export function LarkspurAccountPane({ bridge, onSignedOut }: AccountPaneProps) {
  const [me, setMe] = useState<{ name: string; email: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = useLive();
  const single = useSingleFlight();
  useEffect(() => {
    bridge.me().then(
      (a) => {
        const o = obj(a);
        if (!view.gone) setMe({ name: text(o["name"]) ?? "", email: text(o["email"]) ?? "" });
      },
      () => undefined,
    );
  }, [bridge, view]);

  const signOut = (everywhere: boolean) => single(() => signOutOnce(everywhere));
  async function signOutOnce(everywhere: boolean) {
    const question = everywhere
      ? "Sign out of Larkspur on every device? Each one will need to sign in again."
      : "Sign out of Larkspur on this computer?";
    if (!(await bridge.confirm(question))) return;
    setBusy(true);
    setError(null);
    try {
      await bridge.signOut(everywhere);
      onSignedOut();
    } catch (e) {
      if (!view.gone) {
        setError(errorText(e));
        setBusy(false);
      }
    }
  }

  return (
    <section className="settings-pane" aria-label="Larkspur account">
      <h2>Account</h2>
      <p>
        {me ? (
          <>
            Signed in to Larkspur as <strong>{me.name}</strong> ({me.email}).
          </>
        ) : (
          "Signed in to Larkspur."
        )}
      </p>
      <div className="pane-actions">
        <button type="button" className="secondary" disabled={busy} onClick={() => void signOut(false)}>
          Sign out
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={() => void signOut(true)}>
          Sign out of all devices
        </button>
      </div>
      <FormError text={error} />
      <DevicesCard bridge={bridge} />
      <PolicyCard bridge={bridge} />
    </section>
  );
}
