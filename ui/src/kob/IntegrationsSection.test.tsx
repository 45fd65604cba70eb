import { act, fireEvent, render, screen } from "@testing-library/react";
import { setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import type { KobBridge } from "./bridge";
import { IntegrationsSection } from "./IntegrationsSection";
import type { KobAccountState } from "./useKobAccount";

beforeEach(() => setStorage(memoryStorage()));
afterEach(() => setStorage(undefined));

const state = (account: KobAccountState["account"]): KobAccountState => ({
  account,
  orgs: null,
  error: null,
  busy: false,
  connect: () => undefined,
  chooseOrg: () => undefined,
  disconnect: () => undefined,
  openLogin: () => undefined,
});

it("asks for the account first", () => {
  let asked = 0;
  render(<IntegrationsSection bridge={{} as KobBridge} k={state({ state: "unlinked" })} onAccount={() => asked++} />);
  expect(screen.getByText("Sign in to Velmor first.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Go to Velmor account" }));
  expect(asked).toBe(1);
});

it("shows the catalogue with its connections, and how to sign the window in", async () => {
  const opened: string[] = [];
  const bridge = {
    kobActionToken: async () => ({ configured: true, hint: "9f2c" }),
    kobCatalog: async () => [
      { slug: "gmail", name: "Gmail", description: "Mail", category: "Mail", connected: false, tools: 2, triggers: 0 },
      { slug: "slack", name: "Slack", description: "Chat", category: "Chat", connected: true, tools: 1, triggers: 1 },
    ],
    kobConnections: async () => {
      throw "kob_signed_out";
    },
    openKob: async (path: string) => void opened.push(path),
  } as unknown as KobBridge;
  render(<IntegrationsSection bridge={bridge} k={state({ state: "linked", org: { uuid: "u", name: "Acme" } })} onAccount={() => undefined} />);
  await act(() => new Promise((r) => setTimeout(r, 20)));
  expect(screen.getByText("ending in …9f2c")).toBeTruthy();
  expect(screen.getByRole("tab", { name: "Connected · 1" })).toBeTruthy();
  const apps = screen.getAllByRole("button", { name: /^About / }).map((b) => b.getAttribute("aria-label"));
  expect(apps).toEqual(["About Slack", "About Gmail"]);
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
  expect(opened).toEqual(["/"]);
});

describe("search answers that arrive out of order", () => {
  const catalog = [
    { slug: "gmail", name: "Gmail", description: "Mail", category: "Mail", connected: false, tools: 2, triggers: 0 },
    { slug: "slack", name: "Slack", description: "Chat", category: "Chat", connected: false, tools: 1, triggers: 0 },
  ];
  const rows: Record<string, { slug: string; matches: string[] }[]> = {
    mail: [{ slug: "gmail", matches: ["read your inbox"] }],
    send: [{ slug: "slack", matches: ["send a message"] }],
  };
  const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

  // Each step answers (or fails) the search of one query; "mail" is typed first, then "send".
  it.each<[string, [string, "answer" | "fail"][], { busy: boolean; shown: string[]; count: string | null }]>([
    ["in order", [["mail", "answer"], ["send", "answer"]], { busy: false, shown: ["send a message"], count: "1 app for “send”" }],
    ["the older last", [["send", "answer"], ["mail", "answer"]], { busy: false, shown: ["send a message"], count: "1 app for “send”" }],
    ["the older failing last", [["send", "answer"], ["mail", "fail"]], { busy: false, shown: ["send a message"], count: "1 app for “send”" }],
    ["only the older", [["mail", "answer"]], { busy: true, shown: [], count: null }],
  ])("%s: the grid shows the answer to the current query", async (_name, steps, want) => {
    const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
    const bridge = {
      kobActionToken: async () => ({ configured: true, hint: "9f2c" }),
      kobCatalog: async () => catalog,
      kobConnections: async () => [],
      kobSaveConnections: async () => undefined,
      kobCatalogSearch: (q: string) => new Promise((resolve, reject) => pending.set(q, { resolve, reject })),
    } as unknown as KobBridge;
    render(<IntegrationsSection bridge={bridge} k={state({ state: "linked", org: { uuid: "u", name: "Acme" } })} onAccount={() => undefined} />);
    await wait(20);
    const box = screen.getByRole("searchbox", { name: "Search apps" });
    fireEvent.change(box, { target: { value: "mail" } });
    await wait(260);
    fireEvent.change(box, { target: { value: "send" } });
    await wait(260);
    expect([...pending.keys()]).toEqual(["mail", "send"]);
    for (const [q, how] of steps) {
      const p = pending.get(q);
      if (how === "answer") p?.resolve(rows[q]);
      else p?.reject(new Error("unreachable"));
      await wait(5);
    }
    const grid = screen.getByLabelText("Apps");
    expect(grid.getAttribute("aria-busy")).toBe(String(want.busy));
    expect(screen.queryByRole("status", { name: "Searching" }) !== null).toBe(want.busy);
    const hints = [...grid.querySelectorAll(".app-about .hint")].map((h) => h.textContent).filter((t) => t !== "Mail" && t !== "Chat");
    expect(hints).toEqual(want.shown);
    expect(screen.queryByText(/ for “/)?.textContent ?? null).toBe(want.count);
  });
});
