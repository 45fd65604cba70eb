import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { DeviceSigninFlow, type SigninBridge, type Wait } from "./signin";
import type { Locale } from "../constants";
import { FormError } from "../widgets/FormError";

export interface DeviceSigninProps {
  bridge: Pick<SigninBridge, "loginStart" | "loginPoll" | "openKobLogin" | "openUrl">;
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
  const [openError, setOpenError] = useState<string | null>(null);
  const openPage = (e: MouseEvent<HTMLAnchorElement>, url: string) => {
    e.preventDefault();
    setOpenError(null);
    bridge.openUrl(url).catch((err: unknown) => setOpenError(`Couldn't open ${url}: ${err instanceof Error ? err.message : String(err)}`));
  };

  return (
    <div className="device-signin">
      {state.underway === null ? (
        <button type="button" className="primary" disabled={state.starting} onClick={() => void flow.start()}>
          {state.starting ? "Starting…" : "Sign in with Velmor"}
        </button>
      ) : (
        <>
          {/* No window opened when the page couldn't be shown: the hint then says where to open it and to confirm the code there. */}
          {state.pageNotShown ? (
            <p className="muted signin-page">
              The sign-in page didn't open here: open it in your browser and confirm this code there:{" "}
              <a href={state.underway.verification_uri} onClick={(e) => openPage(e, state.underway?.verification_uri ?? "")}>
                {state.underway.verification_uri}
              </a>
            </p>
          ) : (
            <p className="muted">Confirm this code in the browser window that opened:</p>
          )}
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
      <FormError text={openError} />
      <FormError text={state.error === "" ? null : state.error} />
    </div>
  );
}
