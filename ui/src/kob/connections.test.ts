import { setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import {
  cacheConnections,
  connectionKey,
  connectionMatchesApp,
  fetchConnections,
  loadCachedConnections,
  mergeConnectionPages,
  parseAgentAppsPage,
  parseConnectionsPage,
  syncConnectionsAtStart,
  type ConnectionRecord,
} from "./connections";

beforeEach(() => setStorage(memoryStorage()));
afterEach(() => setStorage(undefined));

const ID = "0123abcd-0123-abcd-0123-0123456789ab";
const cells = (n: number, fill: (i: number) => string) => Array.from({ length: n }, (_, i) => `<td>${fill(i)}</td>`).join("");
const row = (id: string, n = 11, name = "Team inbox") =>
  `<tr>${cells(n, (i) =>
    i === 0 ? name : i === 4 ? "Gmail" : i === 5 ? " Ann  Lee " : i === 9 ? "Private" : i === 10 ? `<a href="/velmor_plus/connections/${id}/edit" data-turbo-frame="connections_side_panel">edit</a>` : "",
  )}</tr>`;

describe("parseConnectionsPage", () => {
  it("reads each connection's row once", () => {
    const html = `<table>${row(ID)}${row(ID)}${row("0123abcd-0123-abcd-0123-0123456789a")}</table>`;
    expect(parseConnectionsPage(html)).toEqual([
      { uuid: ID, name: "Team inbox", application: "Gmail", type: "Private", createdBy: "Ann Lee" },
    ]);
  });

  it.each([
    ["a parent of 11 cells", `<table>${row(ID)}</table>`, 1],
    ["an ancestor found by climbing", `<div>${"<span></span>".repeat(10)}<div><span><a href="/c/connections/${ID}/edit" data-turbo-frame="connections_side_panel">x</a></span></div></div>`, 1],
    ["no ancestor wide enough", `<div>${"<span></span>".repeat(9)}<a href="/connections/${ID}/edit" data-turbo-frame="connections_side_panel">x</a></div>`, 0],
    ["another frame", `<table><tr>${cells(10, () => "")}<td><a href="/connections/${ID}/edit">x</a></td></tr></table>`, 0],
  ])("with %s", (_, html, count) => {
    expect(parseConnectionsPage(html)).toHaveLength(count);
  });

  it("names a connection by its link when the first cell is empty", () => {
    expect(parseConnectionsPage(`<table>${row(ID, 11, "")}</table>`)[0]?.name).toBe("edit");
  });
});

describe("parseAgentAppsPage", () => {
  const el = (attrs: string) => `<div data-tool-type="agent_app" ${attrs}></div>`;
  it("keeps connected apps once, by their best name", () => {
    const html = [
      el(`data-tool-id="c:gmail" data-status="connected" data-search-name=" Gmail "`),
      el(`data-tool-id="c:gmail" data-status="connected" data-search-name="Again"`),
      el(`data-tool-id="c:slack" data-sort-name="Slack"`),
      el(`data-tool-id="c:google_sheets"`),
      el(`data-tool-id="c:blank" data-status="connected" data-search-name="  " data-sort-name="Blank"`),
      el(`data-tool-id="" data-status="connected"`),
    ].join("");
    const status = { "c:slack": { connected: true }, "c:google_sheets": { connected: false } };
    expect(parseAgentAppsPage(html, status)).toEqual([
      { uuid: "private", name: "", application: "Gmail", type: "", createdBy: "", tool: "c:gmail" },
      { uuid: "private", name: "", application: "Slack", type: "", createdBy: "", tool: "c:slack" },
    ]);
  });
});

describe("matching and merging", () => {
  const rec = (application: string, tool?: string): ConnectionRecord => ({
    uuid: tool ? "private" : ID,
    name: "",
    application,
    type: "",
    createdBy: "",
    ...(tool ? { tool } : {}),
  });

  it.each([
    [rec("Google Sheets"), "google_sheets", "Google Sheets", true],
    [rec("Sheets"), "google_sheets", "Google Sheets", true],
    [rec("x", "comp:google_sheets"), "google_sheets", "", true],
    [rec("Outlook"), "microsoft_outlook", "Microsoft Outlook", true],
    [rec("Gmail"), "google_sheets", "Google Sheets", false],
  ])("%o matches %s/%s: %s", (r, slug, name, expected) => {
    expect(connectionMatchesApp(r, slug, name)).toBe(expected);
  });

  it("drops an app record that an old connection already stands for", () => {
    const pages = {
      connections: `<table>${row(ID).replace("Gmail", "Sheets")}</table>`,
      agentApps: `<div data-tool-type="agent_app" data-tool-id="c:google_sheets" data-status="connected"></div><div data-tool-type="agent_app" data-tool-id="c:slack" data-status="connected"></div>`,
      connectionStatus: null,
    };
    expect(mergeConnectionPages(pages).map(connectionKey)).toEqual([ID, "app:c:slack"]);
    expect(connectionKey(rec("Google Sheets", undefined))).toBe(ID);
    expect(connectionKey({ ...rec("Google Sheets"), uuid: "private" })).toBe("app:googlesheets");
  });
});

describe("the cache and the queue", () => {
  it("keeps one list per organization, the bare prefix without one", () => {
    const list = [{ uuid: ID, name: "n", application: "a", type: "t", createdBy: "c" }];
    cacheConnections(null, list);
    expect(loadCachedConnections(undefined)).toEqual(list);
    expect(loadCachedConnections("Acme")).toBeNull();
  });

  it("runs fetches one at a time and shares a running one", async () => {
    const calls: (string | undefined)[] = [];
    const gates: (() => void)[] = [];
    const bridge = {
      kobConnections: (org?: string) => {
        calls.push(org);
        return new Promise<ConnectionRecord[]>((resolve) => gates.push(() => resolve([])));
      },
    };
    const a = fetchConnections(bridge, "Acme");
    const b = fetchConnections(bridge, "Acme");
    const c = fetchConnections(bridge, "Other");
    expect(a).toBe(b);
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toEqual(["Acme"]);
    gates[0]?.();
    await a;
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(["Acme", "Other"]);
    gates[1]?.();
    await c;
  });
});

describe("syncConnectionsAtStart", () => {
  it("reads the linked organization's connections and reports them to the Hub", async () => {
    const saved: [string, number][] = [];
    await syncConnectionsAtStart({
      kobAccount: async () => ({ state: "linked", email: "a@b", org: { uuid: "u1", name: "Acme" } }),
      kobConnections: async () => [{ uuid: ID, name: "n", application: "Gmail", type: "", createdBy: "" }],
      kobSaveConnections: async (uuid, list) => void saved.push([uuid, list.length]),
    });
    expect(saved).toEqual([["u1", 1]]);
    expect(loadCachedConnections("Acme")).toHaveLength(1);
  });
});
