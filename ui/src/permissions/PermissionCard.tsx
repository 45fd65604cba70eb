import "../cards/cards.css";
import { useRef, useState, type ReactNode } from "react";
import type { JsonObject } from "../json";
import { askText, skillVersionTitle, type ClientCallAskInfo } from "../calls/ask";
import { callLabel } from "../calls/kinds";
import { Icon } from "../icons/Icon";
import type { AskAnswer } from "../calls/runner";

export interface PermissionCardProps {
  call: JsonObject;
  ask: ClientCallAskInfo;
  onAnswer: (answer: AskAnswer) => void;
}

const SKILL_SOURCES: Record<string, string> = { project: "this folder's", user: "yours", org: "your organization's" };

function isCommandKind(kind: string): boolean {
  return kind.startsWith("cmd.") || kind === "git.commit" || kind === "skill.run";
}

interface Choice {
  text: ReactNode;
  answer: AskAnswer;
  primary?: boolean;
  title?: string;
}

export function PermissionCard({ call, ask, onAnswer }: PermissionCardProps) {
  const [answered, setAnswered] = useState(false);
  const acted = useRef(false);
  const kind = typeof call["kind"] === "string" ? call["kind"] : "";
  const label = callLabel(kind, call["args"]);

  let title: string;
  let where: string;
  let extra: ReactNode = null;
  let choices: Choice[];
  if (ask.reason === "secrets") {
    title = askText(call, ask);
    where = ask.failed
      ? "It failed: the folder's sandbox keeps secret files out of a command until you say yes"
      : "It reads it on its own; the folder's sandbox keeps secret files out of a command until you say yes";
    choices = [{ text: "Allow once", answer: "once", primary: true }];
    if (ask.rule !== "") {
      choices.push({
        text: "Allow for this folder",
        answer: "always",
        title: `Kept for this folder as ${ask.rule}: Workspace panel, Permissions`,
      });
    }
    choices.push({ text: "Don't allow", answer: "no" });
  } else if (ask.for === "skill.version") {
    title = skillVersionTitle(ask);
    where = `Published in ${ask.org ?? "your organization"}. It runs on this computer under your permission mode; a new version asks again.`;
    choices = [
      { text: "Allow this version", answer: "once", primary: true },
      { text: "Not now", answer: "no" },
    ];
  } else {
    title = askText(call, ask);
    if (ask.for === "browser.install") where = `Downloads into Larkspur's own folder, not sandboxed; then: ${label}`;
    else if (isCommandKind(kind)) where = ask.sandboxed ? "In the sandbox: it writes only in the folder" : "Not sandboxed on this computer";
    else where = "In this folder";
    if (kind === "cmd.check" && ask.subject !== "") extra = <pre className="permission-subject">{ask.subject}</pre>;
    if (kind === "skill.run" && ask.handle) {
      const source = SKILL_SOURCES[ask.source ?? ""] ?? "a skill";
      extra = (
        <p className="permission-skill">
          A script of the skill /{ask.handle} ({source}
          {ask.version ? `, v${ask.version}` : ""})
        </p>
      );
    }
    choices = [{ text: "Allow once", answer: "once", primary: true }];
    if (ask.rule !== "") {
      choices.push({
        text: (
          <>
            Always allow <code>{ask.rule}</code> in this folder
          </>
        ),
        answer: "always",
        title: "Kept for this folder: Workspace panel, Permissions",
      });
    }
    choices.push({ text: "Don't allow", answer: "no" });
  }

  // The first press answers; any press after it, however quick, does nothing.
  const press = (answer: AskAnswer) => {
    if (acted.current) return;
    acted.current = true;
    setAnswered(true);
    onAnswer(answer);
  };

  return (
    <div className="approval-card waiting permission-card" role="group" aria-label={`Allow: ${title}`}>
      <div className="approval-head">
        <span className="approval-shield">
          <Icon name="shield" />
        </span>
        <div className="approval-what">
          <div className="approval-title">{title}</div>
          <div className="approval-where">{where}</div>
        </div>
        <span className="approval-badge">
          <Icon name="shield" size={12} /> Needs your permission
        </span>
      </div>
      {extra}
      <div className="approval-actions">
        {choices.map((c) => (
          <button
            key={c.answer}
            type="button"
            className={c.primary ? "primary" : "secondary"}
            title={c.title}
            disabled={answered}
            onClick={() => press(c.answer)}
          >
            {c.text}
          </button>
        ))}
      </div>
    </div>
  );
}
