import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SigninGate } from "./SigninGate";
import { phaseFromSettings } from "./signin";

afterEach(cleanup);

describe("the sign-in gate", () => {
  it.each([
    ["no settings", null, { kind: "setup", hubUrl: null }],
    ["a failed load", undefined, { kind: "setup", hubUrl: null }],
    ["an address without token", { hub_url: "https://h/", has_token: false }, { kind: "setup", hubUrl: "https://h/" }],
    ["signed in", { hub_url: "https://h", has_token: true }, { kind: "ready" }],
  ])("%s", (_name, answer, phase) => {
    expect(phaseFromSettings(answer)).toEqual(phase);
  });

  it("shows the app once a saved token is reported, proposing the saved address before", async () => {
    const loadSettings = vi
      .fn<() => Promise<unknown>>()
      .mockResolvedValueOnce({ hub_url: "https://saved.example", has_token: false })
      .mockResolvedValueOnce({ hub_url: "https://saved.example", has_token: true });
    const saveSettings = vi.fn(async () => undefined);
    const bridge = { loadSettings, saveSettings, loginStart: vi.fn(), loginPoll: vi.fn(), openKobLogin: vi.fn() };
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
});
