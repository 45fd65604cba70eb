import { act, fireEvent, render, screen } from "@testing-library/react";
import { setStorage } from "../state/localState";
import { memoryStorage } from "../testing/memoryStorage";
import { KobBridgeContext, type KobBridge } from "./bridge";
import { ConnectCard } from "./ConnectCard";

beforeEach(() => setStorage(memoryStorage()));
afterEach(() => setStorage(undefined));

it("shows the accounts before a click and the problem after a failed open", async () => {
  const bridge = {
    openKobConnect: async () => {
      throw "not an KOB application: x";
    },
    kobConnections: async () => [],
  } as unknown as KobBridge;
  render(
    <KobBridgeContext.Provider value={bridge}>
      <ConnectCard p={{ slug: "gmail", name: "Gmail", accounts: ["A", "B"] }} />
    </KobBridgeContext.Provider>,
  );
  expect(screen.getByRole("status").textContent).toBe("Connected: A, B");
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Connect Gmail" }));
  });
  expect(screen.getByRole("alert").textContent).toBe("not an KOB application: x");
  expect(screen.getByRole("button", { name: "Connect Gmail" })).toBeTruthy();
});

it("is disabled without a bridge", () => {
  render(<ConnectCard p={{ slug: "gmail", name: "Gmail", org: "Acme" }} />);
  expect((screen.getByRole("button", { name: "Connect Gmail" }) as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByRole("status").textContent).toBe("Acme");
});
