import "./kob.css";

import { createContext, useContext, type ReactNode } from "react";
import { useKobBridge, type KobBridge } from "./bridge";
import { IntegrationsSection } from "./IntegrationsSection";
import { KobAccountPane } from "./KobAccountPane";
import { useKobAccount, type KobAccountState } from "./useKobAccount";

// One platform account state for the whole settings screen, shared by its sections.
const KobAccountContext = createContext<KobAccountState | null>(null);

function Scope({ bridge, children }: { bridge: KobBridge; children: ReactNode }) {
  return <KobAccountContext.Provider value={useKobAccount(bridge)}>{children}</KobAccountContext.Provider>;
}

/** Holds the platform account while the settings screen is open; without the platform's bridge, nothing. */
export function KobAccountScope({ children }: { children: ReactNode }) {
  const bridge = useKobBridge();
  return bridge ? <Scope bridge={bridge}>{children}</Scope> : <>{children}</>;
}

/** The platform account the settings screen holds; null without the platform's bridge. */
export function useSettingsKobAccount(): KobAccountState | null {
  return useContext(KobAccountContext);
}

/** The "Velmor account" pane of the account section. */
export function KobAccountSection() {
  const k = useContext(KobAccountContext);
  return k ? <KobAccountPane k={k} /> : null;
}

/** The Integrations section; `onAccount` switches to the account section. */
export function KobIntegrationsSection({ onAccount }: { onAccount: () => void }) {
  const bridge = useKobBridge();
  const k = useContext(KobAccountContext);
  return bridge && k ? <IntegrationsSection bridge={bridge} k={k} onAccount={onAccount} /> : null;
}
