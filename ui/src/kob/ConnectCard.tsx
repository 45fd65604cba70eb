import "./kob.css";
import { useState } from "react";
import { AppTile } from "../apps/AppTile";
import { browserConnectNotice, connectProblemNotice, startConnectWatch } from "./connectWatch";
import { useKobBridge } from "./bridge";

export interface ConnectCardProps {
  org?: string;
  slug: string;
  name: string;
  accounts?: string[];
}

/** Reads the properties of a "connect" card; null when they don't name an app. */
export function connectCardProps(props: unknown): ConnectCardProps | null {
  if (typeof props !== "object" || props === null) return null;
  const p = props as Record<string, unknown>;
  if (typeof p["slug"] !== "string" || typeof p["name"] !== "string") return null;
  const out: ConnectCardProps = { slug: p["slug"], name: p["name"] };
  if (typeof p["org"] === "string") out.org = p["org"];
  if (Array.isArray(p["accounts"])) out.accounts = p["accounts"].filter((a): a is string => typeof a === "string");
  return out;
}

const MUTED = new Set(["idle", "opening", "opened", "browser", "connected", "unconfirmed", "closed", "timeout"]);

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

/** The agent's offer to connect an app: a button that runs the connect watch, and how it went. */
export function ConnectCard({ p }: { p: ConnectCardProps }) {
  const bridge = useKobBridge();
  const [state, setState] = useState("idle");
  const [connection, setConnection] = useState<string | undefined>(undefined);
  const { name } = p;

  const connect = () => {
    if (!bridge) return;
    setState("opening");
    const target = p.org !== undefined ? { org: p.org, slug: p.slug, name } : { slug: p.slug, name };
    startConnectWatch(bridge, target, () => setState("opened"), () => setState("browser")).then(
      (outcome) => {
        if (outcome.connection) setConnection(outcome.connection.name || outcome.connection.application);
        setState(outcome.state);
      },
      (e: unknown) => setState(errorText(e)),
    );
  };

  let line: string;
  if (state === "idle" || state === "opening")
    line = p.accounts && p.accounts.length > 0 ? `Connected: ${p.accounts.join(", ")}` : (p.org ?? "");
  else if (state === "opened")
    line = `Opened in the Velmor window: sign in to ${name} there and allow access (if its card is only highlighted, click it first). The window closes by itself once it's connected.`;
  else if (state === "browser") line = browserConnectNotice(name);
  else if (state === "connected") line = `Connected${connection ? `: ${connection}` : ""}.`;
  else if (state === "unconfirmed")
    line = `Added${connection ? ` “${connection}”` : ""}, but the Velmor window closed before the authorization finished: if it didn't, connect again.`;
  else if (state === "closed") line = "The Velmor window closed before the connection was made.";
  else if (state === "timeout") line = "No connection came through yet. Once it's made, ask again.";
  else line = connectProblemNotice(state, name) ?? state;

  const connected = state === "connected";
  return (
    <div className={`ui-card connect-card${connected ? " is-connected" : ""}`}>
      <AppTile slug={p.slug} name={name} />
      <div className="connect-info">
        <strong>{name}</strong>
        {line !== "" && (
          <div className={MUTED.has(state) ? "muted" : "error"} role={MUTED.has(state) ? "status" : "alert"}>
            {line}
          </div>
        )}
      </div>
      {connected ? (
        <span className="connect-done">✓ Connected</span>
      ) : (
        <button type="button" className="primary small" disabled={!bridge || state === "opening"} onClick={connect}>
          {state === "opening" ? "Opening…" : `Connect ${name}`}
        </button>
      )}
    </div>
  );
}
