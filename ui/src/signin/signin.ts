// The rules of signing in: what each poll answer means, the texts shown for failures, and the
// device sign-in's state machine, with no React in it.

import { interfaceLocale, type Locale } from "../constants";
import type { Consent, ConsentText, LoginStart } from "../ipc/hub";

/** The hosted Hub, proposed while no address is known; the native settings use the same one. */
export const BUILT_IN_HUB_URL = "https://hub.velmor.ai";

/** What the sign-in screens need of the bridge. */
export interface SigninBridge {
  loginStart(hubUrl: string): Promise<LoginStart>;
  loginPoll(hubUrl: string, loginId: string): Promise<unknown>;
  openKobLogin(url: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  saveSettings(hubUrl: string, token: string): Promise<void>;
  acceptConsent(version: string): Promise<void>;
  signOut(everywhere: boolean): Promise<void>;
}

/** Where the window stands: settings still loading, signing in (with an address to propose), or set up. */
export type SetupPhase =
  | { kind: "loading" }
  | { kind: "setup"; hubUrl: string | null }
  | { kind: "ready"; hubUrl: string | null };

/** The phase that a `load_settings` answer (or its failure, as undefined) leads to. */
export function phaseFromSettings(answer: unknown): SetupPhase {
  if (typeof answer !== "object" || answer === null) return { kind: "setup", hubUrl: null };
  const { hub_url, has_token } = answer as { hub_url?: unknown; has_token?: unknown };
  const hubUrl = typeof hub_url === "string" ? hub_url : null;
  return { kind: has_token === true ? "ready" : "setup", hubUrl };
}

/** The text of any failure: a command's text, or the message of an error object. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(failure);
}

export function startFailureText(failure: unknown): string {
  const text = failureText(failure);
  return text.startsWith("unreachable") ? "Can't reach the Larkspur Hub. Is Tailscale on?" : text;
}

export type PollOutcome =
  | { kind: "signed_in" }
  | { kind: "pending" }
  | { kind: "ended"; message: string | null };

export function pollOutcome(answer: unknown, locale: Locale): PollOutcome {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  switch (a["state"]) {
    case "ok":
      return { kind: "signed_in" };
    case "pending":
      return { kind: "pending" };
    case "refused": {
      const byLanguage = a["message"];
      const own =
        typeof byLanguage === "object" && byLanguage !== null
          ? (byLanguage as Record<string, unknown>)[locale]
          : undefined;
      if (typeof own === "string" && own !== "") return { kind: "ended", message: own };
      const email = typeof a["email"] === "string" && a["email"] !== "" ? a["email"] : "This account";
      return { kind: "ended", message: `${email} can't use this Hub. Ask whoever runs it to let you in.` };
    }
    case "expired":
      return { kind: "ended", message: "The sign-in expired before it was confirmed. Start again." };
    case "denied":
      return { kind: "ended", message: "The sign-in was cancelled in the browser." };
    default:
      return { kind: "ended", message: null };
  }
}

/** The pause before each poll: the Hub's interval, but never under a second. */
export function pollDelayMs(interval: unknown): number {
  const seconds = typeof interval === "number" && Number.isFinite(interval) ? interval : 0;
  return Math.max(1, seconds) * 1000;
}

export function userLocale(): Locale {
  return interfaceLocale(typeof navigator === "undefined" ? undefined : navigator.language);
}

/** The consent's texts in the user's language, else in English. */
export function consentTexts(consent: Consent, locale: Locale): ConsentText | undefined {
  return consent.text[locale] ?? consent.text["en"];
}

/** Resolves true after `ms`, or false as soon as `signal` aborts. */
export type Wait = (ms: number, signal: AbortSignal) => Promise<boolean>;

export const realWait: Wait = (ms, signal) =>
  new Promise((resolve) => {
    if (signal.aborted) return resolve(false);
    const timer = setTimeout(() => resolve(true), ms);
    signal.addEventListener("abort", () => {
      clearTimeout(timer);
      resolve(false);
    });
  });

export interface DeviceSigninState {
  starting: boolean;
  underway: LoginStart | null;
  error: string | null;
  /**
   * The platform window could not show the sign-in page under way at its last opening (the page is
   * then offered to open in the browser).
   */
  pageNotShown: boolean;
}

/**
 * One device sign-in screen's flow: start, poll until the Hub decides, cancel. Each sign-in
 * under way has its own abort signal, so a cancel, a new sign-in or the screen going away stops
 * the pending wait and any answer that arrives later is ignored.
 */
export class DeviceSigninFlow {
  private state: DeviceSigninState = { starting: false, underway: null, error: null, pageNotShown: false };
  private readonly listeners = new Set<() => void>();
  private current: AbortController | null = null;
  private gone = false;
  // Each opening of the page counts; an answer to an earlier one comes too late to tell.
  private openings = 0;

  constructor(
    private readonly bridge: Pick<SigninBridge, "loginStart" | "loginPoll" | "openKobLogin">,
    private readonly hubUrl: string,
    private readonly onSignedIn: () => void,
    private readonly locale: Locale = userLocale(),
    private readonly wait: Wait = realWait,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): DeviceSigninState => this.state;

  async start(): Promise<void> {
    if (this.state.starting) return;
    this.set({ starting: true, error: null });
    try {
      const started = await this.bridge.loginStart(this.hubUrl);
      if (this.gone) return;
      this.begin(started);
      this.show(started);
    } catch (failure) {
      if (!this.gone) this.set({ error: startFailureText(failure) });
    } finally {
      if (!this.gone) this.set({ starting: false });
    }
  }

  /** Opens the confirmation page again for the sign-in under way. */
  reopen(): void {
    const underway = this.state.underway;
    if (underway) this.show(underway);
  }

  // A page the window can't show (a Hub whose sign-in page is not the platform's) is offered as a
  // link instead, so the user is never left waiting for a window that never opened.
  private show(started: LoginStart): void {
    const opening = ++this.openings;
    const answered = (shown: boolean) => {
      if (!this.gone && this.state.underway === started && opening === this.openings) this.set({ pageNotShown: !shown });
    };
    this.bridge.openKobLogin(started.verification_uri).then(
      () => answered(true),
      () => answered(false),
    );
  }

  cancel(): void {
    this.stop();
    this.set({ underway: null });
  }

  /** The screen went away: nothing is polled or shown after this. */
  dispose(): void {
    this.gone = true;
    this.stop();
  }

  /** The screen is back (a remount): new sign-ins may start again. */
  revive(): void {
    this.gone = false;
  }

  private begin(started: LoginStart): void {
    this.stop();
    const run = new AbortController();
    this.current = run;
    this.set({ underway: started, pageNotShown: false });
    void this.poll(started, run.signal);
  }

  private async poll(started: LoginStart, signal: AbortSignal): Promise<void> {
    for (;;) {
      if (!(await this.wait(pollDelayMs(started.interval), signal))) return;
      let answer: unknown;
      try {
        answer = await this.bridge.loginPoll(this.hubUrl, started.login_id);
      } catch (failure) {
        if (signal.aborted) return;
        this.end(failureText(failure));
        return;
      }
      if (signal.aborted) return;
      const outcome = pollOutcome(answer, this.locale);
      if (outcome.kind === "pending") continue;
      if (outcome.kind === "signed_in") {
        this.stop();
        this.onSignedIn();
        return;
      }
      this.end(outcome.message);
      return;
    }
  }

  private end(message: string | null): void {
    this.stop();
    this.set({ underway: null, error: message });
  }

  private stop(): void {
    this.current?.abort();
    this.current = null;
  }

  private set(change: Partial<DeviceSigninState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
