import { useCallback, useEffect, useState, type ReactNode } from "react";
import type { Consent } from "../ipc/hub";
import { ConsentScreen } from "./ConsentScreen";
import { SigninScreen } from "./SigninScreen";
import { phaseFromSettings, type SetupPhase, type SigninBridge } from "./signin";

export interface SigninGateProps {
  bridge: SigninBridge & {
    loadSettings(): Promise<unknown>;
    consent(): Promise<Consent>;
  };
  children: ReactNode;
}

// Shows the sign-in screen until the native side holds a Hub address and token, then the Hub's
// consent while it is pending, then the app.
export function SigninGate({ bridge, children }: SigninGateProps) {
  const [phase, setPhase] = useState<SetupPhase>({ kind: "loading" });
  const [consent, setConsent] = useState<Consent | null>(null);
  const reload = useCallback(() => {
    bridge.loadSettings().then(
      (answer) => setPhase(phaseFromSettings(answer)),
      () => setPhase(phaseFromSettings(undefined)),
    );
  }, [bridge]);
  useEffect(reload, [reload]);

  const ready = phase.kind === "ready";
  useEffect(() => {
    if (!ready) return;
    let live = true;
    // Only a consent the Hub reports as not accepted holds the app back; a failed load does not.
    bridge.consent().then(
      (c) => {
        if (live && c && c.accepted === false) setConsent(c);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ready, bridge]);

  if (phase.kind === "loading") return null;
  if (phase.kind === "setup") return <SigninScreen bridge={bridge} firstHubUrl={phase.hubUrl} onSaved={reload} />;
  if (consent !== null) {
    return (
      <ConsentScreen
        bridge={bridge}
        consent={consent}
        onAccepted={() => setConsent(null)}
        onSignedOut={() => {
          setConsent(null);
          setPhase({ kind: "setup", hubUrl: phase.hubUrl });
        }}
      />
    );
  }
  return <>{children}</>;
}
