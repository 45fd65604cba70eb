import { BrandMark } from "../icons/BrandMark";
import { DeviceSignin } from "./DeviceSignin";
import { HubForm } from "./HubForm";
import { BUILT_IN_HUB_URL, type SigninBridge, type Wait } from "./signin";
import type { Locale } from "../constants";

export interface SigninScreenProps {
  bridge: Pick<SigninBridge, "loginStart" | "loginPoll" | "openKobLogin" | "openUrl" | "saveSettings">;
  /** The address from the settings, when there is one. */
  firstHubUrl?: string | null;
  onSaved: () => void;
  wait?: Wait;
  locale?: Locale;
}

// The full-window screen shown while the program has no Hub token.
export function SigninScreen({ bridge, firstHubUrl, onSaved, wait, locale }: SigninScreenProps) {
  const hubUrl = firstHubUrl || BUILT_IN_HUB_URL;
  return (
    <div className="settings-screen">
      <section className="settings-card signin-card" aria-labelledby="signin-title">
        <BrandMark size={36} />
        <h1 id="signin-title" className="settings-title">
          Sign in to Larkspur
        </h1>
        <p className="muted">
          Use your Velmor account. The same sign-in lets Larkspur work in your Velmor organization.
        </p>
        <DeviceSignin
          bridge={bridge}
          hubUrl={hubUrl}
          onSignedIn={onSaved}
          {...(wait ? { wait } : {})}
          {...(locale ? { locale } : {})}
        />
        <details className="signin-more">
          <summary>Use another Hub, or a Hub token</summary>
          <HubForm bridge={bridge} firstHubUrl={hubUrl} onSaved={onSaved} />
        </details>
      </section>
    </div>
  );
}
