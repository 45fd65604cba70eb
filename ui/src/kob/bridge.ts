// The bridge operations the platform's views use, handed down through one context so the chat's
// cards reach them without every view in between carrying them.

import { createContext, useContext } from "react";
import type { ConnectLinkBridge } from "./connectLinks";

export interface KobBridge extends ConnectLinkBridge {
  openKob(path: string): Promise<void>;
  openKobLogin(url: string): Promise<void>;
  kobLink(): Promise<unknown>;
  kobSetOrg(uuid: string): Promise<unknown>;
  kobUnlink(): Promise<void>;
  kobCatalogSearch(q: string): Promise<unknown>;
  kobCatalogApp(slug: string): Promise<unknown>;
  kobActionToken(): Promise<unknown>;
  kobSaveActionToken(token: string): Promise<unknown>;
  kobForgetActionToken(): Promise<void>;
}

export const KobBridgeContext = createContext<KobBridge | null>(null);

export function useKobBridge(): KobBridge | null {
  return useContext(KobBridgeContext);
}
