import { describe, expect, it, vi } from "vitest";
import { manualWait } from "./manual_wait";
import { DeviceSigninFlow, consentTexts, pollDelayMs, pollOutcome, startFailureText } from "./signin";
import type { Consent } from "../ipc/hub";

describe("poll answers", () => {
  it.each([
    ["ok", { state: "ok", email: "a@b" }, { kind: "signed_in" }],
    ["pending", { state: "pending" }, { kind: "pending" }],
    ["refused in the user's language", { state: "refused", message: { en: "No.", pt: "Não." } }, { kind: "ended", message: "Não." }],
    ["refused, e-mail named", { state: "refused", email: "ada@x.org" }, { kind: "ended", message: "ada@x.org can't use this Hub. Ask whoever runs it to let you in." }],
    ["refused, nothing given", { state: "refused" }, { kind: "ended", message: "This account can't use this Hub. Ask whoever runs it to let you in." }],
    ["refused, blank e-mail", { state: "refused", email: "" }, { kind: "ended", message: "This account can't use this Hub. Ask whoever runs it to let you in." }],
    ["expired", { state: "expired" }, { kind: "ended", message: "The sign-in expired before it was confirmed. Start again." }],
    ["denied", { state: "denied" }, { kind: "ended", message: "The sign-in was cancelled in the browser." }],
    ["unknown state", { state: "weird" }, { kind: "ended", message: null }],
    ["no object", null, { kind: "ended", message: null }],
  ])("%s", (_name, answer, outcome) => {
    expect(pollOutcome(answer, "pt")).toEqual(outcome);
  });

  it.each([
    [5, 5000],
    [0.2, 1000],
    [0, 1000],
    [-3, 1000],
    [undefined, 1000],
    ["5", 1000],
    [Number.NaN, 1000],
  ])("waits max(1 s, interval %s) between polls", (interval, ms) => {
    expect(pollDelayMs(interval)).toBe(ms);
  });

  it("hints at the network when the Hub can't be reached", () => {
    expect(startFailureText({ message: "unreachable: connection refused", status: null })).toBe(
      "Can't reach the Larkspur Hub. Is Tailscale on?",
    );
    expect(startFailureText({ message: "http 500: oops", status: 500 })).toBe("http 500: oops");
    expect(startFailureText("settings: not configured")).toBe("settings: not configured");
  });

  it("falls back to English consent texts", () => {
    const en = { title: "T", points: [], accept: "A", decline: "D" };
    const consent: Consent = { accepted: false, version: "1", text: { en } };
    expect(consentTexts(consent, "pt")).toBe(en);
  });
});

describe("device sign-in flow", () => {
  const started = { login_id: "L1", user_code: "ABCD-1234", verification_uri: "https://login.velmor.ai/d", interval: 2 };

  function setup(answers: unknown[]) {
    const clock = manualWait();
    const bridge = {
      loginStart: vi.fn(async () => started),
      loginPoll: vi.fn(async (): Promise<unknown> => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next ?? { state: "pending" };
      }),
      openKobLogin: vi.fn(async () => undefined),
    };
    const signedIn = vi.fn();
    const flow = new DeviceSigninFlow(bridge, "https://hub.example", signedIn, "en", clock.wait);
    return { clock, bridge, signedIn, flow };
  }

  it("polls every interval while pending until the user cancels", async () => {
    const { clock, bridge, flow } = setup([]);
    await flow.start();
    for (let i = 0; i < 4; i++) await clock.pass();
    expect(bridge.loginPoll).toHaveBeenCalledTimes(4);
    expect(bridge.loginPoll).toHaveBeenLastCalledWith("https://hub.example", "L1");
    expect(clock.asked.every((ms) => ms === 2000)).toBe(true);
    flow.cancel();
    expect(clock.pending()).toBe(0);
    expect(flow.getSnapshot().underway).toBeNull();
  });

  it("stops polling once the screen has gone, even mid-poll", async () => {
    let release: (v: unknown) => void = () => undefined;
    const { clock, bridge, flow, signedIn } = setup([]);
    bridge.loginPoll.mockImplementationOnce(() => new Promise<unknown>((r) => (release = r)));
    await flow.start();
    await clock.pass();
    flow.dispose();
    release({ state: "ok" });
    await clock.pass();
    expect(signedIn).not.toHaveBeenCalled();
    expect(clock.pending()).toBe(0);
  });

  it("a new sign-in replaces the one under way", async () => {
    const { clock, bridge, flow } = setup([]);
    await flow.start();
    await flow.start();
    expect(clock.pending()).toBe(1);
    await clock.pass();
    expect(bridge.loginPoll).toHaveBeenCalledTimes(1);
  });

  it("ends with the failure's text when a poll fails", async () => {
    const { clock, flow } = setup([{ state: "pending" }, Object.assign(new Error("x"), { message: "http 502: bad gateway" })]);
    await flow.start();
    await clock.pass();
    await clock.pass();
    expect(flow.getSnapshot()).toEqual({ starting: false, underway: null, error: "http 502: bad gateway", pageNotShown: false });
    expect(clock.pending()).toBe(0);
  });
});
