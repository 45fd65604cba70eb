import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AppTile } from "../apps/AppTile";
import { Icon } from "../icons/Icon";
import { useEscapeToClose } from "../widgets/useEscapeToClose";
import { LoadingLine } from "../panes/LoadingLine";
import { PlaceholderList } from "../panes/PlaceholderList";
import { RefreshButton } from "../panes/RefreshButton";
import type { KobBridge } from "./bridge";
import { cacheConnections, fetchConnections, loadCachedConnections, type ConnectionRecord, type KobOrg } from "./connections";
import { browserConnectNotice, connectProblemNotice, startConnectWatch } from "./connectWatch";
import {
  ACTION_FILTER_ABOVE,
  APPS_PER_PAGE,
  asCatalog,
  asSearchRows,
  categories,
  count,
  markConnected,
  MIN_TOKEN_CHARS,
  pageCount,
  SEARCH_WAIT_MS,
  shownApps,
  type CatalogApp,
  type SearchRow,
} from "./integrations";
import type { KobAccountState } from "./useKobAccount";

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

/** Apps the organization's agents can use: the connections, the catalogue, and connecting. */
export function IntegrationsSection({ bridge, k, onAccount }: { bridge: KobBridge; k: KobAccountState; onAccount: () => void }) {
  const org = k.account?.state === "linked" ? (k.account.org ?? null) : null;
  return (
    <section className="settings-pane kob-pane integrations" aria-label="Integrations">
      <h2>Integrations</h2>
      <p className="hint">Apps your agents can use (read your mail, create tickets…), once you connect them with your own account.</p>
      {org ? (
        <div key={org.uuid}>
          <ActionsCard bridge={bridge} orgName={org.name} />
          <AppsView bridge={bridge} org={org} />
          <p className="hint">
            <strong>Connect</strong> opens the app's new connection in Larkspur's Velmor window: click<strong> Add Connection</strong> there and
            authorize it with your account.
          </p>
        </div>
      ) : (
        <div className="card empty">
          <p>{k.account?.state === "linked" ? "Choose an organization first." : "Sign in to Velmor first."}</p>
          <button type="button" className="secondary" onClick={onAccount}>
            Go to Velmor account
          </button>
          {k.account === null && <p className="hint">Checking…</p>}
        </div>
      )}
    </section>
  );
}

function ActionsCard({ bridge, orgName }: { bridge: KobBridge; orgName: string }) {
  const [state, setState] = useState<{ configured: boolean; hint?: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [token, setToken] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    bridge.kobActionToken().then(
      (s) => live && setState(s as { configured: boolean; hint?: string }),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [bridge]);
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      setState((await bridge.kobSaveActionToken(token.trim())) as { configured: boolean; hint?: string });
      setToken("");
      setReplacing(false);
    } catch (e) {
      const text = errorText(e);
      setError(text.includes("invalid_token") ? "Velmor KOB didn't accept this token. Copy it again from KOB." : text);
    } finally {
      setSaving(false);
    }
  };
  const showForm = state !== null && (!state.configured || replacing);
  return (
    <div className="card actions-card" aria-label="Actions in your apps">
      <h3>Actions in your apps</h3>
      <p>
        With your Enterprise Action Token, the chat can act in the apps you connected in <strong>{orgName}</strong>: send an e-mail with your
        Gmail, search your inbox… It always shows you what it will do and waits for your yes.
      </p>
      {state === null && !error && <p className="hint">Checking…</p>}
      {state?.configured && !replacing && (
        <div className="token-saved">
          <span className="pill good">Token saved</span>
          <span className="hint">ending in …{state.hint}</span>
          <button type="button" className="secondary small" onClick={() => setReplacing(true)}>
            Replace
          </button>
          <button
            type="button"
            className="secondary small"
            onClick={() => void bridge.kobForgetActionToken().then(() => setState({ configured: false }), (e: unknown) => setError(errorText(e)))}
          >
            Remove
          </button>
        </div>
      )}
      {showForm && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <label className="field">
            Enterprise Action Token
            <input type="password" spellCheck={false} autoComplete="off" placeholder="eat_…" value={token} onChange={(e) => setToken(e.target.value)} />
          </label>
          <p className="hint">
            Copy it from{" "}
            <button type="button" className="link" onClick={() => void bridge.openKob("/velmor_plus/settings/integrations").catch(() => undefined)}>
              Settings → Integrations
            </button>{" "}
            in KOB. The Hub checks it with Velmor and keeps it encrypted.
          </p>
          {replacing && (
            <button
              type="button"
              className="secondary"
              onClick={() => {
                setReplacing(false);
                setToken("");
              }}
            >
              Cancel
            </button>
          )}
          <button type="submit" className="primary" disabled={saving || token.trim().length < MIN_TOKEN_CHARS}>
            {saving ? "Checking…" : "Save"}
          </button>
        </form>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function AppsView({ bridge, org }: { bridge: KobBridge; org: KobOrg }) {
  const [catalog, setCatalog] = useState<CatalogApp[] | null>(null);
  const [catalogError, setCatalogError] = useState<string | null>(null);
  const [records, setRecords] = useState<ConnectionRecord[] | null>(() => loadCachedConnections(org.name));
  const [connError, setConnError] = useState<string | null>(null);
  const [loading, setLoading] = useState({ catalog: false, connections: false });
  const [text, setText] = useState("");
  const [search, setSearch] = useState<{ query: string; rows: SearchRow[] } | null>(null);
  const [filter, setFilter] = useState<"all" | "connected">("all");
  const [category, setCategory] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [sheet, setSheet] = useState<CatalogApp | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refresh = useCallback(() => {
    setLoading({ catalog: true, connections: true });
    bridge.kobCatalog().then(
      (c) => {
        if (!live.current) return;
        setCatalog(asCatalog(c));
        setCatalogError(null);
      },
      (e: unknown) => live.current && setCatalogError(errorText(e)),
    ).finally(() => live.current && setLoading((l) => ({ ...l, catalog: false })));
    fetchConnections(bridge, org.name)
      .then(
        (list) => {
          if (!live.current) return;
          setRecords(list);
          setConnError(null);
          cacheConnections(org.name, list);
          void bridge.kobSaveConnections(org.uuid, list).catch(() => undefined);
        },
        (e: unknown) => live.current && setConnError(errorText(e)),
      )
      .finally(() => live.current && setLoading((l) => ({ ...l, connections: false })));
  }, [bridge, org.name, org.uuid]);

  useEffect(() => {
    refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [refresh]);

  const query = text.trim();
  // The query the box holds now: an answer to any other arrives too late and is dropped, or it would
  // put the grid back into "Searching" with that query's rows until the user typed again.
  const asked = useRef(query);
  useEffect(() => {
    asked.current = query;
    setPage(0);
    if (query === "") {
      setSearch(null);
      return;
    }
    const answered = (rows: SearchRow[]) => {
      if (live.current && asked.current === query) setSearch({ query, rows });
    };
    const t = setTimeout(() => {
      bridge.kobCatalogSearch(query).then(
        (rows) => answered(asSearchRows(rows)),
        () => answered([]),
      );
    }, SEARCH_WAIT_MS);
    return () => clearTimeout(t);
  }, [query, bridge]);
  const searching = query !== "" && search?.query !== query;

  const apps = useMemo(() => markConnected(catalog ?? [], records), [catalog, records]);
  const list = shownApps({ apps, query, rows: searching ? null : (search?.rows ?? []), filter, category });
  const pages = pageCount(list.length);
  const current = Math.min(page, pages - 1);
  const shown = list.slice(current * APPS_PER_PAGE, (current + 1) * APPS_PER_PAGE);

  const connect = (app?: CatalogApp) => {
    setProblem(null);
    setNotice(null);
    if (!app) {
      void bridge.openKobConnect({ org: org.name } as { org: string; slug: string; name: string }).catch(() => undefined);
      return;
    }
    startConnectWatch(bridge, { org: org.name, slug: app.slug, name: app.name }, undefined, () =>
      live.current && setNotice(browserConnectNotice(app.name)),
    ).then(
      (outcome) => {
        if (!live.current) return;
        setNotice(null);
        const p = connectProblemNotice(outcome.state, app.name);
        if (p) setProblem(p);
        else if (outcome.state !== "timeout") refresh();
      },
      () => undefined,
    );
  };

  const showConnections = records !== null && records.length > 0 && query === "" && category === null && filter === "all";
  return (
    <div className="apps-view">
      <div className="apps-toolbar">
        <input
          type="search"
          aria-label="Search apps"
          placeholder="Search apps or what they do: “send email”, “invoice”…"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        {searching && <span className="spinner small" role="status" aria-label="Searching" />}
        <RefreshButton busy={loading.catalog || loading.connections} onClick={refresh} />
        <button type="button" className="secondary" onClick={() => connect()}>
          <Icon name="external" size={13} /> Open in KOB
        </button>
      </div>
      {catalog !== null && (
        <div className="apps-filters">
          <div role="tablist" aria-label="Show">
            <button type="button" role="tab" aria-selected={filter === "all"} onClick={() => (setFilter("all"), setPage(0))}>
              All apps · {apps.length}
            </button>
            <button type="button" role="tab" aria-selected={filter === "connected"} onClick={() => (setFilter("connected"), setPage(0))}>
              Connected · {apps.filter((a) => a.connected).length}
            </button>
          </div>
          <select aria-label="Category" value={category ?? ""} onChange={(e) => (setCategory(e.target.value || null), setPage(0))}>
            <option value="">All categories</option>
            {categories(catalog).map(([c, n]) => (
              <option key={c} value={c}>
                {c} · {n}
              </option>
            ))}
          </select>
          {query !== "" && search?.query === query && (
            <span className="hint">
              {list.length === 1 ? "1 app" : `${list.length} apps`} for “{query}”
            </span>
          )}
        </div>
      )}
      {records === null && loading.connections && (
        <div className="card">
          <LoadingLine label="Reading your connections in KOB…" />
        </div>
      )}
      {showConnections && (
        <div className="card connections" aria-label="Your connections">
          <h3>
            Your connections{" "}
            {loading.connections && (
              <span className="hint">
                <span className="spinner small" aria-hidden="true" /> Updating…
              </span>
            )}
          </h3>
          <ul>
            {records.map((r) => (
              <li key={r.uuid === "private" ? `app:${r.tool ?? r.application}` : r.uuid}>
                <AppTile name={r.application} size={30} />
                <span>
                  {r.name || r.application}
                  {r.name && <span className="hint"> {r.application + (r.createdBy ? ` · ${r.createdBy}` : "")}</span>}
                </span>
                {r.uuid === "private" ? (
                  <span className="pill good">Connected</span>
                ) : (
                  <span className={`pill ${r.type.toLowerCase() === "private" || r.type === "" ? "plain" : "good"}`}>{r.type || "Private"}</span>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
      {problem && (
        <p className="error" role="alert">
          {problem}
        </p>
      )}
      {notice && (
        <p className="hint" role="status">
          {notice}
        </p>
      )}
      {connError === "kob_connections_unavailable" && (
        <p className="note">
          Larkspur couldn't read your connections: KOB answered with a page other than its Connections, so it may have moved or changed it.
          Your apps still show connected as KOB's API reports them.
        </p>
      )}
      {connError === "kob_signed_out" && (
        <p className="note">
          Your own connections show here once Larkspur's Velmor window is signed in.{" "}
          <button type="button" className="link" onClick={() => void bridge.openKob("/").catch(() => undefined)}>
            Sign in
          </button>
        </p>
      )}
      {catalog === null && catalogError === null ? (
        <>
          <LoadingLine label={`Loading the apps of ${org.name || "your organization"}…`} />
          <PlaceholderList rows={8} kind="app-grid" />
        </>
      ) : (
        <div className="app-grid" aria-label="Apps" aria-busy={searching} data-stale={searching || undefined}>
          {shown.map((a) => (
            <div key={a.slug} className={`app-card${a.connected ? " on" : ""}`}>
              <button type="button" className="app-about" aria-label={`About ${a.name}`} onClick={() => setSheet(a)}>
                <AppTile slug={a.slug} name={a.name} />
                <strong>{a.name}</strong>
                <span className="hint" title={a.matches?.length ? a.matches.join(" · ") : undefined}>
                  {a.matches?.length ? a.matches.join(" · ") : a.description}
                </span>
              </button>
              {a.connected ? (
                <span className="pill good">Connected</span>
              ) : (
                <button type="button" className="secondary small" aria-label={`Connect ${a.name}`} onClick={() => connect(a)}>
                  Connect
                </button>
              )}
            </div>
          ))}
          {shown.length === 0 && !searching && (
            <p className="note">
              {query !== ""
                ? `No app matches “${query}”${category ? ` in ${category}` : ""}.`
                : category
                  ? `No connected app in ${category}.`
                  : "You haven't connected any app in this organization yet."}
            </p>
          )}
        </div>
      )}
      {pages > 1 && (
        <nav aria-label="Pages" className="pager">
          <button type="button" className="secondary" disabled={current === 0} onClick={() => setPage(current - 1)}>
            Previous
          </button>
          <span>
            Page {current + 1} of {pages}
          </span>
          <button type="button" className="secondary" disabled={current >= pages - 1} onClick={() => setPage(current + 1)}>
            Next
          </button>
        </nav>
      )}
      {catalogError && (
        <p className="error" role="alert">
          {catalogError}
        </p>
      )}
      {sheet && <AppSheet bridge={bridge} app={apps.find((a) => a.slug === sheet.slug) ?? sheet} onClose={() => setSheet(null)} onConnect={connect} />}
    </div>
  );
}

interface Action {
  slug: string;
  name: string;
  description: string;
}

function asActions(v: unknown): Action[] {
  return Array.isArray(v)
    ? v
        .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null)
        .map((a) => ({ slug: String(a["slug"] ?? ""), name: String(a["name"] ?? ""), description: String(a["description"] ?? "") }))
    : [];
}

function AppSheet({ bridge, app, onClose, onConnect }: { bridge: KobBridge; app: CatalogApp; onClose: () => void; onConnect: (a: CatalogApp) => void }) {
  const [detail, setDetail] = useState<{ triggers: Action[]; actions: Action[] } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  useEffect(() => {
    let live = true;
    bridge.kobCatalogApp(app.slug).then(
      (d) => {
        if (!live) return;
        const o = (d ?? {}) as Record<string, unknown>;
        setDetail({ triggers: asActions(o["triggers"]), actions: asActions(o["actions"]) });
      },
      (e: unknown) => {
        if (!live) return;
        const text = errorText(e);
        setError(text.includes("not_found") ? "Larkspur has no details for this app yet." : text);
      },
    );
    return () => {
      live = false;
    };
  }, [bridge, app.slug]);
  useEscapeToClose(onClose);
  const f = filter.trim().toLowerCase();
  const actions = (detail?.actions ?? []).filter((a) => f === "" || `${a.name} ${a.description}`.toLowerCase().includes(f));
  return (
    <div className="dialog-backdrop sheet-backdrop" onClick={onClose}>
      <div className="sheet" role="dialog" aria-modal="true" aria-label={app.name} onClick={(e) => e.stopPropagation()}>
        <header>
          <AppTile slug={app.slug} name={app.name} size={44} />
          <div>
            <h3>{app.name}</h3>
            <p className="hint">
              <span className="tag">{app.category}</span> {count(app.tools, "action")}
              {app.triggers > 0 ? ` · ${count(app.triggers, "trigger")}` : ""}
            </p>
          </div>
          {app.connected ? (
            <span className="pill good">Connected</span>
          ) : (
            <button type="button" className="primary small" onClick={() => onConnect(app)}>
              Connect
            </button>
          )}
          <button type="button" className="icon-button" aria-label="Close" title="Close (Esc)" onClick={onClose}>
            <Icon name="cross" size={15} />
          </button>
        </header>
        {app.description && <p>{app.description}</p>}
        {!detail && !error && <LoadingLine label="Loading what it can do…" />}
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        {detail && (
          <>
            {detail.triggers.length > 0 && (
              <section>
                <h4>
                  Triggers <span className="hint">start an automation when…</span>
                </h4>
                <ul>
                  {detail.triggers.map((t) => (
                    <li key={t.slug}>
                      <strong>{t.name}</strong> {t.description}
                    </li>
                  ))}
                </ul>
              </section>
            )}
            <section>
              <h4>
                Actions <span className="hint">{count(detail.actions.length, "action")}</span>
              </h4>
              {detail.actions.length > ACTION_FILTER_ABOVE && (
                <input type="search" aria-label="Filter actions" placeholder="Filter actions" value={filter} onChange={(e) => setFilter(e.target.value)} />
              )}
              <ul>
                {actions.map((a) => (
                  <li key={a.slug}>
                    <strong>{a.name}</strong> {a.description}
                  </li>
                ))}
              </ul>
              {actions.length === 0 && f !== "" && <p className="note">No action matches “{filter.trim()}”.</p>}
            </section>
          </>
        )}
      </div>
    </div>
  );
}
