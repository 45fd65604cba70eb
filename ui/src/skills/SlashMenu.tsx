import "./skills.css";
import type { SlashCommand } from "./slash";
import { SkillBadge } from "./SkillBadge";
import { skillTitle, type MenuSkill } from "./skills";

export type SlashItem = { kind: "command"; command: SlashCommand } | { kind: "skill"; skill: MenuSkill };

export interface SlashMenuProps {
  items: SlashItem[];
  active: number;
  onPick: (item: SlashItem) => void;
}

/** The commands and skills that match the slash word being typed, above the message box. */
export function SlashMenu({ items, active, onPick }: SlashMenuProps) {
  const hasCommand = items.some((i) => i.kind === "command");
  return (
    <ul className="skill-menu" role="listbox" aria-label={hasCommand ? "Commands and skills" : "Skills"}>
      {items.map((item, i) => {
        const name = item.kind === "command" ? item.command.name : item.skill.handle;
        const description =
          item.kind === "command" ? item.command.description : item.skill.description || skillTitle(item.skill.handle);
        return (
          <li
            key={`${item.kind}:${name}`}
            role="option"
            aria-selected={i === active}
            className={item.kind === "command" ? "command" : "skill"}
            // Picking keeps the focus in the message box.
            onMouseDown={(e) => {
              e.preventDefault();
              onPick(item);
            }}
          >
            <span className="slash-name">/{name}</span>
            {item.kind === "skill" && <SkillBadge skill={item.skill} />}
            <span className="slash-description">{description}</span>
          </li>
        );
      })}
    </ul>
  );
}
