import "./skills.css";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { isObject, list, obj, text, type JsonObject } from "../json";
import { LoadingLine } from "../panes/LoadingLine";
import { RefreshButton } from "../panes/RefreshButton";
import { SLASH_COMMAND_NAMES } from "./slash";
import { SkillBadge } from "./SkillBadge";
import { CodeList } from "./CodeList";
import {
  homeFolder,
  instructionsLine,
  leftOutLine,
  localSkillsOf,
  paneError,
  plural,
  policyFromMe,
  sourcesOffNote,
} from "./localSkills";
import { reasonText } from "./skills";

export interface LocalSkillsBridge {
  me(): Promise<unknown>;
  localConfig(workspaceId: string | null, policy: object, orgSkills: object[], commands: string[]): Promise<unknown>;
}

export interface LocalSkillsPaneProps {
  bridge: LocalSkillsBridge;
  workspaceId: string | null;
  /** The actions under a skill (the proposal control), shown when the account has skills. */
  actions?: ((skill: JsonObject) => ReactNode) | undefined;
}

/** "On this computer": the skills of the open folder and of the Larkspur folder, what was left out
 * and why, and the folder's local configuration. */
export function LocalSkillsPane({ bridge, workspaceId, actions }: LocalSkillsPaneProps) {
  const [me, setMe] = useState<JsonObject | null>(null);
  const [config, setConfig] = useState<unknown>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);

  const read = useCallback(async () => {
    const mine = ++asked.current;
    setBusy(true);
    let account: JsonObject | null = null;
    try {
      account = obj(await bridge.me());
    } catch {
      account = null;
    }
    try {
      const answer = await bridge.localConfig(workspaceId, policyFromMe(account), [], [...SLASH_COMMAND_NAMES]);
      if (mine !== asked.current) return;
      setConfig(answer);
      setError(null);
    } catch (e) {
      if (mine === asked.current) setError(paneError(e));
    } finally {
      if (mine === asked.current) {
        setMe(account);
        setBusy(false);
      }
    }
  }, [bridge, workspaceId]);

  useEffect(() => {
    void read();
  }, [read]);

  const skillsOfAccount = me && isObject(me["skills"]) ? me["skills"] : null;
  const skills = localSkillsOf(config);
  const refused = list(isObject(config) ? config["refused"] : undefined).filter(isObject).map(leftOutLine);
  const settings = isObject(config) && isObject(config["settings"]) ? config["settings"] : null;
  const home = homeFolder(config);
  const off = sourcesOffNote(skillsOfAccount);

  return (
    <section className="settings-pane local-skills" aria-label="Skills on this computer">
      <h3>On this computer</h3>
      <p className="hint">
        Skills in the open folder (<code>.larkspur/skills</code>, <code>.claude/skills</code>) and in your Larkspur folder (
        <code>{home ? `${home}/skills` : "~/.larkspur/skills"}</code>). The nearest wins a name.
      </p>
      <div className="pane-toolbar">
        {config !== undefined && <span className="count">{plural(skills.length, "skill", "skills")}</span>}
        <RefreshButton busy={busy} onClick={() => void read()} />
      </div>
      {skillsOfAccount && skillsOfAccount["local"] === undefined && (
        <p className="note">Your Larkspur server needs an update before chats can use these skills.</p>
      )}
      {off && <p className="note">{off}</p>}
      {config === undefined ? (
        <LoadingLine label="Reading the skills on this computer…" />
      ) : skills.length === 0 ? (
        <p className="empty">No skills here yet.</p>
      ) : (
        <ul className="skill-list" aria-label="Local skills">
          {skills.map((s) => {
            const scripts = list(s["scripts"]).length;
            return (
              <li key={text(s["path"]) ?? text(s["handle"])}>
                <div className="skill-head">
                  <b>/{text(s["handle"])}</b>
                  <SkillBadge
                    skill={{
                      source: text(s["source"]),
                      origin: text(s["origin"]),
                      shadows: list(s["shadows"]).filter((x): x is string => typeof x === "string"),
                    }}
                  />
                  {s["user_invocable"] === false && <span className="pill">Agent only</span>}
                </div>
                <p>{text(s["description"])}</p>
                <p className="skill-path">
                  <code>{text(s["path"])}</code>
                  {scripts > 0 && ` · ${plural(scripts, "script", "scripts")}`}
                </p>
                {skillsOfAccount && actions?.(s)}
              </li>
            );
          })}
        </ul>
      )}
      {refused.length > 0 && (
        <>
          <h4>Left out</h4>
          <ul className="left-out" aria-label="Skills left out">
            {refused.map((r, i) => (
              <li key={i}>
                <code>{r.path}</code>: {r.reason}
                {r.by !== undefined && ` (${r.by})`}
              </li>
            ))}
          </ul>
        </>
      )}
      {settings && <LocalConfigList settings={settings} home={home} />}
      {isObject(config) && isObject(config["home"]) && text(config["home"]["warning"]) && (
        <p className="note">{text(config["home"]["warning"])}</p>
      )}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

function LocalConfigList({ settings, home }: { settings: JsonObject; home: string | undefined }) {
  const capped = text(settings["mode_capped_by"]);
  const allow = list(settings["allow"]).filter((x): x is string => typeof x === "string");
  const off = list(settings["disabled_skills"]).filter((x): x is string => typeof x === "string");
  const refused = list(settings["refused"]).filter(isObject);
  return (
    <>
      <h4>Local config</h4>
      <dl className="local-config" aria-label="Local config">
        <dt>Mode for this folder</dt>
        <dd>
          {text(settings["mode"])} from {text(settings["mode_source"])}
          {capped !== undefined && `, capped by ${capped}`}
        </dd>
        <dt>Model tier</dt>
        <dd>
          {text(settings["model_tier"])} from {text(settings["model_tier_source"])}
        </dd>
        <dt>Always allowed</dt>
        <dd>
          {allow.length === 0 ? "none" : <CodeList items={allow} sep=", " />}
        </dd>
        <dt>Skills turned off</dt>
        <dd>{off.length === 0 ? "none" : off.map((h) => "/" + h).join(", ")}</dd>
        <dt>Your instructions</dt>
        <dd>
          {instructionsLine(settings)} <code>{home ? `${home}/AGENTS.md` : "~/.larkspur/AGENTS.md"}</code>
        </dd>
      </dl>
      {refused.length > 0 && (
        <ul className="left-out" aria-label="Settings left out">
          {refused.map((r, i) => (
            <li key={i}>
              <code>{text(r["key"])}</code> in {text(r["file"])}: {reasonText(text(r["reason"]) ?? "")}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
