import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { DeviceSigninFlow, type SigninBridge, type Wait } from "./signin";
import type { Locale } from "../constants";

export interface DeviceSigninProps {
  bridge: Pick<SigninBridge, "loginStart" | "loginPoll" | "openKobLogin">;
  hubUrl: string;
  onSignedIn: () => void;
  /** Tests pass their own clock and language. */
  wait?: Wait;
  locale?: Locale;
}

export function DeviceSignin({ bridge, hubUrl, onSignedIn, wait, locale }: DeviceSigninProps) {
  // The latest action, so a parent that re-renders with a new callback is still the one told.
  const signedIn = useRef(onSignedIn);
  signedIn.current = onSignedIn;
  // One flow per Hub address; a new address starts afresh.
  const flow = useMemo(
    () => new DeviceSigninFlow(bridge, hubUrl, () => signedIn.current(), locale, wait),
    [bridge, hubUrl, locale, wait],
  );
  useEffect(() => {
    flow.revive();
    return () => flow.dispose();
  }, [flow]);
  const state = useSyncExternalStore(flow.subscribe, flow.getSnapshot);

  return (
    <div className="device-signin">
      {state.underway === null ? (
        <button type="button" className="primary" disabled={state.starting} onClick={() => void flow.start()}>
          {state.starting ? "Starting…" : "Sign in with Velmor"}
        </button>
      ) : (
        <>
          <p className="muted">Confirm this code in the browser window that opened:</p>
          <output className="signin-code" aria-label="Sign-in code">
            {state.underway.user_code}
          </output>
          <p className="muted">Waiting for the confirmation…</p>
          <div className="form-actions">
            <button type="button" className="secondary" onClick={() => flow.reopen()}>
              Open the page again
            </button>
            <button type="button" className="secondary" onClick={() => flow.cancel()}>
              Cancel
            </button>
          </div>
        </>
      )}
      {state.error !== null && state.error !== "" && (
        <p role="alert" className="form-error">
          {state.error}
        </p>
      )}
    </div>
  );
}
