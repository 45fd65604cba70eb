import { useSyncExternalStore } from "react";
import { isSyncing, subscribeSyncing } from "./localState";
import type { Store } from "./store";

/** The one way views read a native-fed store: they redraw when it changes. */
export function useStore<S extends object>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get);
}

/** True while a tracked background sync runs. */
export function useSyncing(): boolean {
  return useSyncExternalStore(subscribeSyncing, isSyncing);
}
