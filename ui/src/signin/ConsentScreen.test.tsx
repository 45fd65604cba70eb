import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Consent } from "../ipc/hub";
import { ConsentScreen } from "./ConsentScreen";

afterEach(cleanup);

const consent: Consent = {
  accepted: false,
  version: "2026-05",
  text: {
    en: { title: "Before you start", points: ["We keep chats.", "Admins can read them."], accept: "I agree", decline: "Not now" },
    pt: { title: "Antes de começar", points: ["Guardamos as conversas."], accept: "Concordo", decline: "Agora não" },
  },
};

function show(bridge: { acceptConsent: () => Promise<void>; signOut: (e: boolean) => Promise<void> }, locale: "en" | "pt" = "en") {
  const onAccepted = vi.fn();
  const onSignedOut = vi.fn();
  render(<ConsentScreen bridge={bridge} consent={consent} onAccepted={onAccepted} onSignedOut={onSignedOut} locale={locale} />);
  return { onAccepted, onSignedOut };
}

describe("the consent screen", () => {
  it("is a dialog named by its title, with its points", () => {
    show({ acceptConsent: vi.fn(), signOut: vi.fn() });
    const dialog = screen.getByRole("dialog", { name: "Before you start" });
    expect(dialog).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["We keep chats.", "Admins can read them."]);
  });

  it.each([
    ["pt-BR", "Antes de começar", "Concordo"],
    ["en-GB", "Before you start", "I agree"],
    ["de", "Before you start", "I agree"],
  ])("a web view in %s shows %s", (language, title, accept) => {
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
    render(<ConsentScreen bridge={{ acceptConsent: vi.fn(), signOut: vi.fn() }} consent={consent} onAccepted={vi.fn()} onSignedOut={vi.fn()} />);
    expect(screen.getByRole("dialog", { name: title })).toBeTruthy();
    expect(screen.getByRole("button", { name: accept })).toBeTruthy();
    vi.restoreAllMocks();
  });

  it("accepts the shown version", async () => {
    const acceptConsent = vi.fn(async () => undefined);
    const { onAccepted, onSignedOut } = show({ acceptConsent, signOut: vi.fn() });
    fireEvent.click(screen.getByRole("button", { name: "I agree" }));
    expect((screen.getByRole("button", { name: "Not now" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => undefined);
    expect(acceptConsent).toHaveBeenCalledWith("2026-05");
    expect(onAccepted).toHaveBeenCalledTimes(1);
    expect(onSignedOut).not.toHaveBeenCalled();
  });

  it("declining signs out on this computer only", async () => {
    const signOut = vi.fn(async () => undefined);
    const { onSignedOut } = show({ acceptConsent: vi.fn(), signOut });
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await act(async () => undefined);
    expect(signOut).toHaveBeenCalledWith(false);
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });

  it("shows a failure and lets the user try again", async () => {
    const acceptConsent = vi.fn(async () => {
      throw { message: "unreachable: connection refused", status: null, detail: null };
    });
    const { onAccepted } = show({ acceptConsent, signOut: vi.fn() });
    fireEvent.click(screen.getByRole("button", { name: "I agree" }));
    await act(async () => undefined);
    expect(screen.getByRole("alert").textContent).toBe("unreachable: connection refused");
    expect((screen.getByRole("button", { name: "I agree" }) as HTMLButtonElement).disabled).toBe(false);
    expect(onAccepted).not.toHaveBeenCalled();
  });
});
