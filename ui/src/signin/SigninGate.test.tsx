import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SigninGate } from "./SigninGate";
import { phaseFromSettings } from "./signin";

afterEach(cleanup);

// A bridge whose every call is a mock; the consent is already accepted.
function quiet() {
  return {
    loadSettings: vi.fn<() => Promise<unknown>>(async () => null),
    saveSettings: vi.fn(async () => undefined),
    loginStart: vi.fn(),
    loginPoll: vi.fn(),
    openKobLogin: vi.fn(),
    openUrl: vi.fn(),
    acceptConsent: vi.fn(async () => undefined),
    signOut: vi.fn(async () => undefined),
    consent: vi.fn(async () => ({ accepted: true, version: "1", text: {} })),
  };
}

const pending = {
  accepted: false,
  version: "v2",
  text: { en: { title: "Terms", points: ["One."], accept: "Accept", decline: "Decline" } },
};

describe("the sign-in gate", () => {
  it.each([
    ["no settings", null, { kind: "setup", hubUrl: null }],
    ["a failed load", undefined, { kind: "setup", hubUrl: null }],
    ["an address without token", { hub_url: "https://h/", has_token: false }, { kind: "setup", hubUrl: "https://h/" }],
    ["signed in", { hub_url: "https://h", has_token: true }, { kind: "ready", hubUrl: "https://h" }],
  ])("%s", (_name, answer, phase) => {
    expect(phaseFromSettings(answer)).toEqual(phase);
  });

  it("shows the app once a saved token is reported, proposing the saved address before", async () => {
    const loadSettings = vi
      .fn<() => Promise<unknown>>()
      .mockResolvedValueOnce({ hub_url: "https://saved.example", has_token: false })
      .mockResolvedValueOnce({ hub_url: "https://saved.example", has_token: true });
    const saveSettings = vi.fn(async () => undefined);
    const bridge = { ...quiet(), loadSettings, saveSettings };
    render(
      <SigninGate bridge={bridge}>
        <p>the chats</p>
      </SigninGate>,
    );
    await act(async () => undefined);
    expect(screen.getByRole("heading", { name: "Sign in to Larkspur" })).toBeTruthy();
    expect((screen.getByLabelText("Hub URL") as HTMLInputElement).value).toBe("https://saved.example");
    fireEvent.change(screen.getByLabelText("Token"), { target: { value: "tok" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(async () => undefined);
    expect(saveSettings).toHaveBeenCalledWith("https://saved.example", "tok");
    expect(screen.getByText("the chats")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Sign in to Larkspur" })).toBeNull();
  });

  it("holds the app behind a pending consent until it is accepted", async () => {
    const bridge = { ...quiet(), consent: vi.fn(async () => pending) };
    bridge.loadSettings.mockResolvedValue({ hub_url: "https://h", has_token: true });
    render(
      <SigninGate bridge={bridge}>
        <p>the chats</p>
      </SigninGate>,
    );
    await act(async () => undefined);
    expect(screen.getByRole("dialog", { name: "Terms" })).toBeTruthy();
    expect(screen.queryByText("the chats")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await act(async () => undefined);
    expect(bridge.acceptConsent).toHaveBeenCalledWith("v2");
    expect(screen.getByText("the chats")).toBeTruthy();
  });

  it("declining the consent signs out to the sign-in screen with the same Hub", async () => {
    const bridge = { ...quiet(), consent: vi.fn(async () => pending) };
    bridge.loadSettings.mockResolvedValue({ hub_url: "https://h.example", has_token: true });
    render(
      <SigninGate bridge={bridge}>
        <p>the chats</p>
      </SigninGate>,
    );
    await act(async () => undefined);
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    await act(async () => undefined);
    expect(bridge.signOut).toHaveBeenCalledWith(false);
    expect(screen.getByRole("heading", { name: "Sign in to Larkspur" })).toBeTruthy();
    expect((screen.getByLabelText("Hub URL") as HTMLInputElement).value).toBe("https://h.example");
  });
});
