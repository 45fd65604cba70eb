import { useCallback, useEffect, useState, type ReactNode } from "react";
import { SigninScreen } from "./SigninScreen";
import { phaseFromSettings, type SetupPhase, type SigninBridge } from "./signin";

export interface SigninGateProps {
  bridge: Pick<SigninBridge, "loginStart" | "loginPoll" | "openKobLogin" | "saveSettings"> & {
    loadSettings(): Promise<unknown>;
  };
  children: ReactNode;
}

// Shows the sign-in screen until the native side holds a Hub address and token, then the app.
export function SigninGate({ bridge, children }: SigninGateProps) {
  const [phase, setPhase] = useState<SetupPhase>({ kind: "loading" });
  const reload = useCallback(() => {
    bridge.loadSettings().then(
      (answer) => setPhase(phaseFromSettings(answer)),
      () => setPhase(phaseFromSettings(undefined)),
    );
  }, [bridge]);
  useEffect(reload, [reload]);

  if (phase.kind === "loading") return null;
  if (phase.kind === "setup") return <SigninScreen bridge={bridge} firstHubUrl={phase.hubUrl} onSaved={reload} />;
  return <>{children}</>;
}
