import { useEffect, useMemo } from "react";
import { useStore } from "../state/useStore";
import { FolderFlows, type FolderBridge, type FolderHost } from "./folderFlows";

/** The folder and mode flows of a window, kept in step with its open folder and chat. */
export function useFolderFlows(host: FolderHost, bridge: FolderBridge) {
  const flows = useMemo(() => new FolderFlows(host, bridge), [host, bridge]);
  useEffect(() => flows.follow(), [flows]);
  return { flows, state: useStore(flows.state) };
}
