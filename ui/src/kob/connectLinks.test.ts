import { setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import { handleConnectLink, type ConnectLinkBridge } from "./connectLinks";

beforeEach(() => setStorage(memoryStorage()));
afterEach(() => setStorage(undefined));

function bridge(link: unknown, account: unknown, over: Partial<ConnectLinkBridge> = {}): ConnectLinkBridge {
  return {
    takeConnectLink: async () => link,
    kobAccount: async () => account,
    kobOrgs: async () => [{ uuid: "o-2", name: "Beta" }],
    kobCatalog: async () => [{ slug: "gmail", name: "Gmail" }],
    openKobConnect: async () => undefined,
    kobConnectStage: async () => "moved",
    closeKobConnect: async () => undefined,
    kobConnections: async () => [],
    kobSaveConnections: async () => undefined,
    ...over,
  };
}

const linked = { state: "linked", email: "a@b", org: { uuid: "o-1", name: "Acme" } };

it.each([
  ["an app with a capital", { app: "Gmail", org: null }, linked, "Larkspur ignored a connect link: it didn't name an app."],
  ["an unlinked account", { app: "gmail", org: null }, { state: "unlinked" }, "Link your Velmor account in Larkspur first (Settings → Account), then connect the app again."],
  ["an organization not among the user's", { app: "gmail", org: "o-9" }, linked, "Larkspur ignored a connect link: its organization isn't one of yours."],
  ["no organization", { app: "gmail", org: null }, { state: "linked", org: null }, "Choose your Velmor organization in Larkspur first (Settings → Account)."],
])("refuses %s", async (_, link, account, text) => {
  const said: string[] = [];
  await handleConnectLink(bridge(link, account), (t) => said.push(t));
  expect(said).toEqual([text]);
});

it("connects in the link's organization under the catalogue's name and tells how it went", async () => {
  const said: string[] = [];
  const goals: unknown[] = [];
  await handleConnectLink(
    bridge({ app: "gmail", org: "o-2" }, linked, { openKobConnect: async (g) => void goals.push(g) }),
    (t) => said.push(t),
  );
  expect(goals).toEqual([{ org: "Beta", slug: "gmail", name: "Gmail" }]);
  expect(said[0]).toBe("Connecting Gmail in Beta: sign in and allow access in the Velmor window. It closes by itself once it's connected.");
  expect(said[1]).toMatch(/^Larkspur couldn't open KOB's Connections page/);
});

it("says nothing without a link or once the chat has gone", async () => {
  const said: string[] = [];
  await handleConnectLink(bridge(null, linked), (t) => said.push(t));
  await handleConnectLink(bridge({ app: "Bad" }, linked), (t) => said.push(t), () => false);
  expect(said).toEqual([]);
});
