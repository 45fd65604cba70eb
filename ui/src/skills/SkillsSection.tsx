import { useSettingsKobAccount } from "../kob/PlatformSettings";
import type { KobAccountState } from "../kob/useKobAccount";
import { LocalSkillsSection, type LocalSkillsSectionBridge } from "./LocalSkillsSection";
import { OrgSkillsBrowser, type OrgSkillsBridge } from "./OrgSkillsBrowser";

export type SkillsSectionBridge = LocalSkillsSectionBridge & OrgSkillsBridge;

export interface SkillsSectionProps {
  bridge: SkillsSectionBridge;
  workspaceId: string | null;
  /** Switches the settings screen to the account section. */
  onAccount: () => void;
}

/** The settings' Skills section: the organisation's published skills, then the skills on this computer. */
export function SkillsSection({ bridge, workspaceId, onAccount }: SkillsSectionProps) {
  const k = useSettingsKobAccount();
  return (
    <section className="settings-pane skills-section" aria-label="Skills">
      <h2>Skills</h2>
      <p className="muted">Instructions your agents can load for a kind of task, published in your Velmor organization.</p>
      {k && <OrgSkills bridge={bridge} k={k} onAccount={onAccount} />}
      <LocalSkillsSection bridge={bridge} workspaceId={workspaceId} />
    </section>
  );
}

function OrgSkills({ bridge, k, onAccount }: { bridge: OrgSkillsBridge; k: KobAccountState; onAccount: () => void }) {
  const a = k.account;
  if (a?.state === "linked" && a.org) return <OrgSkillsBrowser key={a.org.uuid} bridge={bridge} org={a.org.name} />;
  if (a === null && k.error === null)
    return (
      <div className="pane-card empty">
        <p>Checking…</p>
      </div>
    );
  return (
    <div className="pane-card empty">
      {/* An account that couldn't be read says why instead of checking for ever. */}
      {a === null ? (
        <p className="error" role="alert">
          {k.error}
        </p>
      ) : (
        <p>{a.state === "linked" ? "Choose an organization first." : "Sign in to Velmor first."}</p>
      )}
      <button type="button" className="secondary" onClick={onAccount}>
        Go to Velmor account
      </button>
    </div>
  );
}
