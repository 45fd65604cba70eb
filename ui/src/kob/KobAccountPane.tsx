import { BrandMark } from "../icons/BrandMark";
import type { KobAccountState } from "./useKobAccount";

/** "Velmor account": links, shows and unlinks the platform account and picks the organization. */
export function KobAccountPane({ k }: { k: KobAccountState }) {
  const a = k.account;
  return (
    <section className="settings-pane kob-pane kob-account" aria-label="Velmor account">
      <h2>Velmor account</h2>
      <p className="hint">The Velmor KOB account Larkspur acts as: it lists, runs and creates automations, agents and skills there.</p>
      {!a && !k.error && <p className="hint">Checking…</p>}
      {a && (a.state === "unlinked" || a.state === "expired" || a.state === "denied") && (
        <div className="card">
          <BrandMark size={32} />
          <h3>Sign in to Velmor</h3>
          <p className="hint">
            One sign-in, in Larkspur's own Velmor window (Google or e-mail): it links your account and keeps you signed in to KOB for
            connecting apps.
          </p>
          {a.state === "expired" && <p className="warning">The last sign-in expired before it was confirmed.</p>}
          {a.state === "denied" && <p className="warning">The last sign-in was denied.</p>}
          <button type="button" className="primary" disabled={k.busy} onClick={k.connect}>
            Connect Velmor KOB
          </button>
        </div>
      )}
      {a?.state === "pending" && (
        <div className="card">
          <h3>Waiting for your confirmation</h3>
          <p className="hint">Sign in in the Velmor window and confirm this code:</p>
          <output className="login-code" aria-label="Login code">
            {a.user_code}
          </output>
          <button type="button" className="secondary" onClick={k.openLogin}>
            Open the login page again
          </button>
        </div>
      )}
      {a?.state === "linked" && (
        <>
          <div className="card account-row">
            <span className="avatar" aria-hidden="true">
              {(a.email ?? "?").charAt(0).toUpperCase()}
            </span>
            <div>
              <strong>{a.email}</strong>
              <p className="hint">Signed in to Velmor KOB</p>
            </div>
            <button type="button" className="secondary" disabled={k.busy} onClick={k.disconnect}>
              Disconnect
            </button>
          </div>
          <div className="settings-row">
            <div>
              <strong>Organization</strong>
              <p className="hint">Where Larkspur's automations, agents and skills live.</p>
            </div>
            <select
              aria-label="Organization"
              value={a.org?.uuid ?? ""}
              disabled={k.busy || k.orgs === null}
              onChange={(e) => k.chooseOrg(e.target.value)}
            >
              <option value="" disabled>
                {k.orgs === null ? "Loading…" : "Choose…"}
              </option>
              {(k.orgs ?? []).map((o) => (
                <option key={o.uuid} value={o.uuid}>
                  {o.name}
                </option>
              ))}
            </select>
          </div>
        </>
      )}
      {k.error && (
        <p className="error" role="alert">
          {k.error}
        </p>
      )}
    </section>
  );
}
