import "./kob.css";
import { useRef } from "react";
import type { KobBridge } from "./bridge";
import { IntegrationsSection } from "./IntegrationsSection";
import { KobAccountPane } from "./KobAccountPane";
import { useKobAccount } from "./useKobAccount";

/** The platform's part of the settings: the account pane and the Integrations section, sharing one account state. */
export function PlatformSettings({ bridge }: { bridge: KobBridge }) {
  const k = useKobAccount(bridge);
  const account = useRef<HTMLDivElement>(null);
  return (
    <div className="platform-settings">
      <div ref={account}>
        <KobAccountPane k={k} />
      </div>
      <IntegrationsSection bridge={bridge} k={k} onAccount={() => account.current?.scrollIntoView({ block: "start" })} />
    </div>
  );
}
