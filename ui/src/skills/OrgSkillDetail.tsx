import { useEffect, useState } from "react";
import { errorText } from "../json";
import { routeLink, type LinkBridge } from "../markdown/links";
import { Markdown } from "../markdown/Markdown";
import { LoadingLine } from "../panes/LoadingLine";
import { FormError } from "../widgets/FormError";
import { CodeList } from "./CodeList";
import { orgSkillDetailOf, stripFrontMatter, type OrgSkillDetail as Detail } from "./skills";

export interface OrgSkillDetailBridge extends LinkBridge {
  kobSkill(handle: string): Promise<unknown>;
}

type Read = { handle: string; detail: Detail } | { handle: string; error: string };

/** One organisation skill, read from the Hub when it opens: its SKILL.md and the files it carries. */
export function OrgSkillDetail({ bridge, handle }: { bridge: OrgSkillDetailBridge; handle: string }) {
  const [read, setRead] = useState<Read | null>(null);
  useEffect(() => {
    let live = true;
    bridge.kobSkill(handle).then(
      (answer) => live && setRead({ handle, detail: orgSkillDetailOf(answer, handle) }),
      (e: unknown) => live && setRead({ handle, error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [bridge, handle]);

  // An answer for the handle shown before is never drawn under this one.
  if (read === null || read.handle !== handle) return <LoadingLine label="Opening the skill…" />;
  if ("error" in read) return <FormError text={read.error} className="error" />;
  const { detail } = read;
  const others = detail.files.filter((f) => f !== "SKILL.md");
  return (
    <div className="org-skill-detail">
      <code>{detail.handle}</code>
      {detail.content === "" ? (
        <p className="hint">This skill has no SKILL.md.</p>
      ) : (
        <Markdown text={stripFrontMatter(detail.content)} onLink={(target) => void routeLink(bridge, target).catch(() => undefined)} />
      )}
      {others.length > 0 && (
        <p className="hint">
          Also carries: <CodeList items={others} sep=", " />
        </p>
      )}
    </div>
  );
}
