import { overridePhrase, sourceLabel } from "./skills";

export interface SkillBadgeProps {
  skill: { source?: string | undefined; origin?: string | undefined; shadows?: string[] | undefined; needs_hub?: boolean | undefined };
}

/** The skill's source, then why it may not run here or which layers it overrides. */
export function SkillBadge({ skill }: SkillBadgeProps) {
  if (!skill.source) return null;
  const source = { source: skill.source, origin: skill.origin };
  const after = skill.needs_hub ? "· needs a newer Larkspur server" : overridePhrase(skill.shadows);
  return (
    <>
      <span className={`skill-badge ${skill.source}`}>{sourceLabel(source)}</span>
      {after && <span className="skill-note"> {after}</span>}
    </>
  );
}
