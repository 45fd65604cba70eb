import { useId, useState } from "react";
import type { Consent } from "../ipc/hub";
import type { Locale } from "../constants";
import { consentTexts, failureText, userLocale, type SigninBridge } from "./signin";
import { FormError } from "../widgets/FormError";

export interface ConsentScreenProps {
  bridge: Pick<SigninBridge, "acceptConsent" | "signOut">;
  consent: Consent;
  onAccepted: () => void;
  onSignedOut: () => void;
  locale?: Locale;
}

// The Hub's terms, which the user accepts or declines (declining signs out) before the chat.
export function ConsentScreen({ bridge, consent, onAccepted, onSignedOut, locale }: ConsentScreenProps) {
  const titleId = useId();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const texts = consentTexts(consent, locale ?? userLocale());

  async function act(work: () => Promise<void>, then: () => void) {
    setBusy(true);
    setError(null);
    try {
      await work();
      then();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  }

  return (
    <div className="settings-screen">
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="settings-card consent-card">
        <h1 id={titleId} className="settings-title">
          {texts?.title}
        </h1>
        <ul className="consent-points">
          {(texts?.points ?? []).map((point, i) => (
            <li key={i}>{point}</li>
          ))}
        </ul>
        <FormError text={error} />
        <div className="form-actions">
          <button
            type="button"
            className="secondary"
            disabled={busy}
            onClick={() => void act(() => bridge.signOut(false), onSignedOut)}
          >
            {texts?.decline}
          </button>
          <button
            type="button"
            className="primary"
            disabled={busy}
            onClick={() => void act(() => bridge.acceptConsent(consent.version), onAccepted)}
          >
            {texts?.accept}
          </button>
        </div>
      </div>
    </div>
  );
}
