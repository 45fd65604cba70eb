import { act, fireEvent, render, screen } from "@testing-library/react";
import { setStorage } from "../app/localState";
import { memoryStorage } from "../app/memoryStorage";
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
