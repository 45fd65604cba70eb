import { useId, useState, type FormEvent } from "react";
import { BUILT_IN_HUB_URL, failureText, type SigninBridge } from "./signin";
import { FormError } from "../widgets/FormError";

export interface HubFormProps {
  bridge: Pick<SigninBridge, "saveSettings">;
  firstHubUrl?: string | null;
  onSaved: () => void;
  /** Given in the settings screen, where the form saves instead of connecting. */
  onCancel?: () => void;
}

// A Hub address and a token typed by hand; the native side checks both against that Hub.
export function HubForm({ bridge, firstHubUrl, onSaved, onCancel }: HubFormProps) {
  const id = useId();
  const [hubUrl, setHubUrl] = useState(firstHubUrl || BUILT_IN_HUB_URL);
  const [token, setToken] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inSettings = onCancel !== undefined;

  async function submit(event: FormEvent) {
    event.preventDefault();
    setChecking(true);
    setError(null);
    try {
      await bridge.saveSettings(hubUrl.trim(), token.trim());
      onSaved();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setChecking(false);
    }
  }

  const blocked = checking || hubUrl.trim() === "" || token.trim() === "";
  return (
    <form className="hub-form" onSubmit={submit}>
      <label htmlFor={`${id}-url`}>Hub URL</label>
      <input
        id={`${id}-url`}
        type="text"
        spellCheck={false}
        autoComplete="off"
        value={hubUrl}
        onChange={(e) => setHubUrl(e.target.value)}
      />
      <label htmlFor={`${id}-token`}>Token</label>
      <input
        id={`${id}-token`}
        type="password"
        autoComplete="off"
        placeholder={inSettings ? "Enter a token to change the Hub" : undefined}
        value={token}
        onChange={(e) => setToken(e.target.value)}
      />
      <p className="muted">The token is checked against the Hub and stored in the keyring.</p>
      <FormError text={error} />
      <div className="form-actions">
        {onCancel && (
          <button type="button" className="secondary" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="primary" disabled={blocked}>
          {checking ? "Checking…" : inSettings ? "Save" : "Connect"}
        </button>
      </div>
    </form>
  );
}
