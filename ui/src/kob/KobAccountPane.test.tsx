import { act, fireEvent, render, screen } from "@testing-library/react";
import type { KobBridge } from "./bridge";
import { KobAccountPane } from "./KobAccountPane";
import { useKobAccount } from "./useKobAccount";

function Pane({ bridge }: { bridge: KobBridge }) {
  return <KobAccountPane k={useKobAccount(bridge, 10)} />;
}

function fakeBridge(accounts: unknown[]) {
  const calls: string[] = [];
  let read = 0;
  const bridge = {
    kobAccount: async () => accounts[Math.min(read++, accounts.length - 1)],
    kobOrgs: async () => [{ uuid: "o1", name: "Acme" }],
    kobLink: async () => ({ user_code: "AB-12", verification_uri: "https://login.example/device" }),
    openKobLogin: async (url: string) => void calls.push(`login ${url}`),
    openKob: async (path: string) => void calls.push(`open ${path}`),
    kobSetOrg: async () => ({ uuid: "o1", name: "Acme" }),
    kobUnlink: async () => void calls.push("unlink"),
  } as unknown as KobBridge;
  return { bridge, calls };
}

const wait = () => act(() => new Promise((r) => setTimeout(r, 40)));

it("links the account by a device sign-in in the platform window, then shows it once linked", async () => {
  const { bridge, calls } = fakeBridge([{ state: "expired" }, { state: "pending" }, { state: "linked", email: "ann@x", org: null }]);
  render(<Pane bridge={bridge} />);
  await wait();
  expect(screen.getByText("The last sign-in expired before it was confirmed.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Connect Velmor KOB" }));
  await wait();
  expect(calls[0]).toBe("login https://login.example/device");
  expect(screen.getByLabelText("Login code").textContent).toBe("AB-12");
  // the polling sees it linked and shows the platform once
  await act(() => new Promise((r) => setTimeout(r, 120)));
  expect(screen.getByText("ann@x")).toBeTruthy();
  expect(calls.filter((c) => c === "open /")).toEqual(["open /"]);
  expect((screen.getByLabelText("Organization") as HTMLSelectElement).value).toBe("");
  expect(screen.getByRole("option", { name: "Choose…" })).toBeTruthy();
});

it("never opens the platform for an account linked before the screen opened", async () => {
  const { bridge, calls } = fakeBridge([{ state: "linked", email: "ann@x", org: { uuid: "o1", name: "Acme" } }]);
  render(<Pane bridge={bridge} />);
  await wait();
  expect((screen.getByLabelText("Organization") as HTMLSelectElement).value).toBe("o1");
  fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
  await wait();
  expect(calls).toEqual(["unlink"]);
  expect(screen.getByRole("button", { name: "Connect Velmor KOB" })).toBeTruthy();
});
