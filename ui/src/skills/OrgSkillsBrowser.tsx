import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../json";
import { FormError } from "../widgets/FormError";
import { Icon } from "../icons/Icon";
import { LoadingLine } from "../panes/LoadingLine";
import { PlaceholderList } from "../panes/PlaceholderList";
import { RefreshButton } from "../panes/RefreshButton";
import { plural } from "./localSkills";
import { OrgSkillDetail, type OrgSkillDetailBridge } from "./OrgSkillDetail";
import { orgSkillsMatching, orgSkillsOf, skillTitle, type OrgSkill } from "./skills";

export interface OrgSkillsBridge extends OrgSkillDetailBridge {
  kobSkills(): Promise<unknown>;
}

/** The skills one organisation published on the platform: searched, counted, each one's detail on a click. */
export function OrgSkillsBrowser({ bridge, org }: { bridge: OrgSkillsBridge; org: string }) {
  const [skills, setSkills] = useState<OrgSkill[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const asked = useRef(0);

  const load = useCallback(() => {
    const mine = ++asked.current;
    setLoading(true);
    bridge
      .kobSkills()
      .then(
        (answer) => {
          if (mine !== asked.current) return;
          setSkills(orgSkillsOf(answer));
          setError(null);
        },
        // The list read before stays: a failed refresh takes nothing away.
        (e: unknown) => mine === asked.current && setError(errorText(e)),
      )
      .finally(() => mine === asked.current && setLoading(false));
  }, [bridge]);

  useEffect(() => {
    load();
    return () => {
      asked.current++;
    };
  }, [load]);

  const shown = skills === null ? [] : orgSkillsMatching(skills, search);
  return (
    <div className="org-skills">
      {skills === null && error === null ? (
        <>
          <LoadingLine label={`Loading the skills of ${org}…`} />
          <PlaceholderList rows={3} kind="skill-list" />
        </>
      ) : (
        <div className="pane-toolbar">
          <input type="search" aria-label="Search skills" placeholder="Search skills" value={search} onChange={(e) => setSearch(e.target.value)} />
          {skills !== null && <span className="count">{`${plural(skills.length, "skill", "skills")} in ${org}`}</span>}
          <RefreshButton busy={loading} onClick={load} />
        </div>
      )}
      {skills !== null && skills.length === 0 && (
        <div className="pane-card empty">
          <p>
            {org} has no skills yet. Ask for one in the chat, for example: “create a skill that writes a weekly news summary about a
            company”. Larkspur shows you the draft and publishes it after your yes.
          </p>
        </div>
      )}
      {skills !== null && skills.length > 0 && (
        <ul className="skill-list" aria-label="Skills">
          {shown.map((s) => (
            <li key={s.handle}>
              <button
                type="button"
                className="skill-row"
                aria-expanded={open === s.handle}
                onClick={() => setOpen((o) => (o === s.handle ? null : s.handle))}
              >
                <span className="skill-tile" aria-hidden="true">
                  <Icon name="book" size={17} />
                </span>
                <span className="skill-row-text">
                  <b>{skillTitle(s.handle)}</b>
                  <span className="hint">{s.description}</span>
                </span>
                {s.version !== "" && <span className="pill">v{s.version}</span>}
                {s.public ? <span className="pill good">Public</span> : <span className="pill">Private</span>}
              </button>
              {open === s.handle && <OrgSkillDetail bridge={bridge} handle={s.handle} />}
            </li>
          ))}
          {shown.length === 0 && <li className="note">No skill matches “{search}”.</li>}
        </ul>
      )}
      <FormError text={error} className="error" />
    </div>
  );
}
