import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { manualWait } from "./manual_wait";
import { SigninScreen } from "./SigninScreen";
import { HubForm } from "./HubForm";
import { BUILT_IN_HUB_URL } from "./signin";

afterEach(cleanup);

const started = { login_id: "L1", user_code: "WXYZ-2345", verification_uri: "https://login.velmor.ai/device", interval: 3 };

function bridge(overrides: Partial<Record<string, unknown>> = {}) {
  return {
    loginStart: vi.fn(async () => started),
    loginPoll: vi.fn(async (): Promise<unknown> => ({ state: "pending" })),
    openKobLogin: vi.fn(async () => undefined),
    openUrl: vi.fn(async (): Promise<void> => undefined),
    saveSettings: vi.fn(async () => undefined),
    ...overrides,
  };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

describe("the sign-in screen", () => {
  it("signs in by device code", async () => {
    const clock = manualWait();
    const b = bridge();
    b.loginPoll.mockResolvedValueOnce({ state: "pending" }).mockResolvedValueOnce({ state: "ok" });
    const onSaved = vi.fn();
    render(<SigninScreen bridge={b} firstHubUrl="https://hub.example/" onSaved={onSaved} wait={clock.wait} />);
    expect(screen.getByRole("heading", { name: "Sign in to Larkspur" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    expect(b.loginStart).toHaveBeenCalledWith("https://hub.example/");
    expect(b.openKobLogin).toHaveBeenCalledWith("https://login.velmor.ai/device");
    expect(screen.getByLabelText("Sign-in code").textContent).toBe("WXYZ-2345");
    expect(screen.getByText("Waiting for the confirmation…")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Open the page again" }));
    expect(b.openKobLogin).toHaveBeenCalledTimes(2);
    // The window showed the page: no link to the browser.
    expect(screen.queryByRole("link", { name: "https://login.velmor.ai/device" })).toBeNull();

    await act(() => clock.pass());
    expect(onSaved).not.toHaveBeenCalled();
    await act(() => clock.pass());
    expect(b.loginPoll).toHaveBeenCalledWith("https://hub.example/", "L1");
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(clock.asked).toEqual([3000, 3000]);
  });

  it("offers the sign-in page in the browser when the window can't show it", async () => {
    const b = bridge({ openKobLogin: vi.fn(async () => Promise.reject(new Error("not a Velmor login page: x"))) });
    render(<SigninScreen bridge={b} firstHubUrl="https://hub.example/" onSaved={vi.fn()} wait={manualWait().wait} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    expect(screen.getByLabelText("Sign-in code").textContent).toBe("WXYZ-2345");
    expect(screen.getByText(/^The sign-in page didn't open here/).textContent).toBe(
      "The sign-in page didn't open here: open it in your browser and confirm this code there: https://login.velmor.ai/device",
    );
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(screen.getByRole("link", { name: "https://login.velmor.ai/device" }), click);
    expect(click.defaultPrevented).toBe(true);
    expect(b.openUrl).toHaveBeenCalledWith("https://login.velmor.ai/device");
  });

  // "Confirm this code in the browser window that opened" stood beside "The sign-in page didn't open
  // here": each says what the last opening of the page did, and only that one.
  const CONFIRM = "Confirm this code in the browser window that opened:";
  const NOT_HERE = /^The sign-in page didn't open here/;
  it.each([
    { opens: ["ok"], late: false, shows: "confirm" },
    { opens: ["fail"], late: false, shows: "link" },
    { opens: ["fail", "ok"], late: false, shows: "confirm" },
    { opens: ["ok", "fail"], late: false, shows: "link" },
    // The first answer comes after the second: only the last opening counts.
    { opens: ["fail", "ok"], late: true, shows: "confirm" },
    { opens: ["ok", "fail"], late: true, shows: "link" },
  ])("opening the page $opens (late answer: $late) shows the $shows", async ({ opens, late, shows }) => {
    const answers: Array<{ ok: () => void; fail: () => void }> = [];
    const openKobLogin = vi.fn(
      () =>
        new Promise<void>((resolve, reject) => answers.push({ ok: resolve, fail: () => reject(new Error("not a Velmor login page: x")) })),
    );
    render(<SigninScreen bridge={bridge({ openKobLogin })} firstHubUrl="https://hub.example/" onSaved={vi.fn()} wait={manualWait().wait} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    // While the window hasn't answered, the hint to confirm the code stands.
    expect(screen.getByText(CONFIRM)).toBeTruthy();
    const answer = async (i: number) => {
      const a = answers[i];
      if (opens[i] === "ok") a?.ok();
      else a?.fail();
      await settle();
    };
    if (!late) await answer(0);
    if (opens.length > 1) {
      fireEvent.click(screen.getByRole("button", { name: "Open the page again" }));
      await settle();
      await answer(1);
      if (late) await answer(0);
    }
    expect(openKobLogin).toHaveBeenCalledTimes(opens.length);
    expect(screen.getByLabelText("Sign-in code").textContent).toBe("WXYZ-2345");
    expect([screen.queryByText(CONFIRM) !== null, screen.queryByText(NOT_HERE) !== null]).toEqual(shows === "confirm" ? [true, false] : [false, true]);
    expect(screen.queryByRole("link", { name: "https://login.velmor.ai/device" }) !== null).toBe(shows === "link");
  });

  it("shows the built-in Hub when none is saved, and cancels back to the start", async () => {
    const clock = manualWait();
    const b = bridge();
    render(<SigninScreen bridge={b} onSaved={vi.fn()} wait={clock.wait} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    expect(b.loginStart).toHaveBeenCalledWith(BUILT_IN_HUB_URL);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Sign in with Velmor" })).toBeTruthy();
    expect(clock.pending()).toBe(0);
    expect((screen.getByLabelText("Hub URL") as HTMLInputElement).value).toBe(BUILT_IN_HUB_URL);
  });

  it("stops polling when the screen goes away", async () => {
    const clock = manualWait();
    const b = bridge();
    const view = render(<SigninScreen bridge={b} onSaved={vi.fn()} wait={clock.wait} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    view.unmount();
    expect(clock.pending()).toBe(0);
    await act(() => clock.pass());
    expect(b.loginPoll).not.toHaveBeenCalled();
  });

  it.each([
    ["an unreachable Hub", { message: "unreachable: connection refused", status: null, detail: null }, "Can't reach the Larkspur Hub. Is Tailscale on?"],
    ["another failure", { message: "http 500: down", status: 500, detail: null }, "http 500: down"],
  ])("explains a failed start: %s", async (_name, failure, text) => {
    let fail: (e: unknown) => void = () => undefined;
    const b = bridge({ loginStart: vi.fn(() => new Promise((_, reject) => (fail = reject))) });
    render(<SigninScreen bridge={b} onSaved={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    const starting = screen.getByRole("button", { name: "Starting…" }) as HTMLButtonElement;
    expect(starting.disabled).toBe(true);
    await act(async () => fail(failure));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect((screen.getByRole("button", { name: "Sign in with Velmor" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("tells a refused account why", async () => {
    const clock = manualWait();
    const b = bridge();
    b.loginPoll.mockResolvedValueOnce({ state: "refused" });
    render(<SigninScreen bridge={b} onSaved={vi.fn()} wait={clock.wait} locale="en" />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Velmor" }));
    await settle();
    await act(() => clock.pass());
    expect(screen.getByRole("alert").textContent).toBe(
      "This account can't use this Hub. Ask whoever runs it to let you in.",
    );
    expect(screen.getByRole("button", { name: "Sign in with Velmor" })).toBeTruthy();
  });
});

describe("the Hub form", () => {
  function form(saveSettings = vi.fn(async () => undefined), onCancel?: () => void) {
    const onSaved = vi.fn();
    render(
      <HubForm
        bridge={{ saveSettings }}
        firstHubUrl="https://hub.example"
        onSaved={onSaved}
        {...(onCancel ? { onCancel } : {})}
      />,
    );
    return { saveSettings, onSaved };
  }
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

  it("connects with the trimmed address and token", async () => {
    const { saveSettings, onSaved } = form();
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    type("Token", "   ");
    expect(connect.disabled).toBe(true);
    type("Hub URL", "  https://other.example/ ");
    type("Token", " tok ");
    expect(connect.disabled).toBe(false);
    expect(screen.getByText("The token is checked against the Hub and stored in the keyring.")).toBeTruthy();
    fireEvent.click(connect);
    await settle();
    expect(saveSettings).toHaveBeenCalledWith("https://other.example/", "tok");
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it("shows the check's failure and stays put", async () => {
    let fail: (e: unknown) => void = () => undefined;
    const { onSaved } = form(vi.fn(() => new Promise<undefined>((_, reject) => (fail = reject))));
    type("Token", "bad");
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail("auth: the Hub rejected the token"));
    expect(screen.getByRole("alert").textContent).toBe("auth: the Hub rejected the token");
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Connect" })).toBeTruthy();
  });

  it("saves instead of connecting in the settings screen", () => {
    const onCancel = vi.fn();
    form(undefined, onCancel);
    expect((screen.getByLabelText("Token") as HTMLInputElement).placeholder).toBe("Enter a token to change the Hub");
    expect(screen.getByRole("button", { name: "Save" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalled();
  });
});
