import "./skills.css";
import { useRef, useState } from "react";
import { errorText, isObject, list, text, type JsonObject } from "../json";
import { folderPhrase } from "./skills";

export interface LocalNoticesProps {
  config: unknown;
  /** Sends the answer; rejects with the failure's text. */
  onAnswer: (answer: string, handles?: string[]) => Promise<void>;
}

const strings = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");

function noticeKey(n: JsonObject): string {
  const parts = n["handles"] !== undefined ? strings(n["handles"]) : strings(n["rules"]);
  return `${text(n["kind"]) ?? ""}:${parts.join(",")}`;
}

export function projectSkillsText(config: unknown, handles: string[]): string {
  const count = handles.length === 1 ? "1 skill" : `${handles.length} skills`;
  const from = folderPhrase(config, handles);
  return (
    `This folder brings ${count}: ${handles.map((h) => "/" + h).join(", ")}${from ? ` (${from})` : ""}. ` +
    "They guide the agent and can't change your permissions; their scripts run under this folder's mode."
  );
}

/** The notices of the local configuration that wait for the user's answer. */
export function LocalNotices({ config, onAnswer }: LocalNoticesProps) {
  const [putOff, setPutOff] = useState<ReadonlySet<string>>(new Set());
  const [reviewing, setReviewing] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A burst of clicks sends one answer: the guard is set before the view redraws.
  const inFlight = useRef(false);

  const notices = list(isObject(config) ? config["notices"] : undefined)
    .filter(isObject)
    .filter((n) => !putOff.has(noticeKey(n)));
  if (notices.length === 0) return null;

  const send = async (answer: string, handles?: string[]) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    setError(null);
    try {
      await onAnswer(answer, handles);
      setReviewing(false);
    } catch (e) {
      setError(errorText(e).replace(/^Error: /, ""));
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  };

  const settings = isObject(config) && isObject(config["settings"]) ? config["settings"] : {};
  const unsealed = list(settings["refused"]).filter((r): r is JsonObject => isObject(r) && r["reason"] === "unsealed");

  return (
    <div className="local-notices">
      {notices.map((n) => {
        const kind = text(n["kind"]) ?? "";
        const handles = strings(n["handles"]);
        const rules = strings(n["rules"]);
        const key = noticeKey(n);
        let body: string;
        let actions: JSX.Element | null = null;
        if (kind === "new_project_skills") {
          body = projectSkillsText(config, handles);
          actions = (
            <>
              <button type="button" disabled={sending} onClick={() => void send("skills_seen", handles)}>
                OK
              </button>
              <button type="button" className="secondary" disabled={sending} onClick={() => void send("disable_skills", handles)}>
                Turn them off for this folder
              </button>
            </>
          );
        } else if (kind === "project_rules_pending") {
          body = `This folder asks to always allow: ${rules.join(", ")}`;
          actions = (
            <>
              <button type="button" disabled={sending} onClick={() => void send("accept_project_rules")}>
                Allow these
              </button>
              <button type="button" className="secondary" disabled={sending} onClick={() => setPutOff(new Set([...putOff, key]))}>
                Not now
              </button>
            </>
          );
        } else if (kind === "local_settings_changed") {
          body = "This folder's permission settings changed outside Larkspur.";
          actions = (
            <>
              {!reviewing && (
                <button type="button" className="secondary" disabled={sending} onClick={() => setReviewing(true)}>
                  Review
                </button>
              )}
              <button type="button" disabled={sending} onClick={() => void send("keep_local")}>
                Keep them
              </button>
              <button type="button" className="secondary" disabled={sending} onClick={() => void send("reset_local")}>
                Reset
              </button>
            </>
          );
        } else {
          body = kind;
        }
        return (
          <div key={key} className="local-notice" role="status" data-kind={kind}>
            <p>{body}</p>
            {kind === "local_settings_changed" && reviewing && (
              <ul className="local-review">
                {unsealed.length > 0 ? (
                  unsealed.map((r, i) => (
                    <li key={i}>
                      <code>{text(r["key"]) ?? ""}</code> in {text(r["file"]) ?? ""}
                    </li>
                  ))
                ) : (
                  <li>The permissions in .larkspur/settings.local.json</li>
                )}
                <li>Until you keep them, Larkspur uses your other settings for this folder.</li>
              </ul>
            )}
            {actions && <div className="local-notice-actions">{actions}</div>}
          </div>
        );
      })}
      {error !== null && (
        <p className="local-notice-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
