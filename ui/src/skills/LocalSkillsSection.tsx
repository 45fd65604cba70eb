import { useState } from "react";
import { LocalSkillsPane, type LocalSkillsBridge } from "./LocalSkillsPane";
import { ProposalControl, SkillProposalsPane, type ProposalsBridge, type ProposeBridge } from "./SkillProposal";

export type LocalSkillsSectionBridge = LocalSkillsBridge & ProposeBridge & ProposalsBridge;

/** The skills on this computer with their proposal control, and the proposals below them. */
export function LocalSkillsSection({ bridge, workspaceId }: { bridge: LocalSkillsSectionBridge; workspaceId: string | null }) {
  const [proposed, setProposed] = useState(0);
  return (
    <>
      <LocalSkillsPane
        bridge={bridge}
        workspaceId={workspaceId}
        actions={(skill) => (
          <ProposalControl
            bridge={bridge}
            workspaceId={workspaceId}
            skill={skill}
            onProposed={() => setProposed((n) => n + 1)}
          />
        )}
      />
      <SkillProposalsPane bridge={bridge} refreshKey={proposed} />
    </>
  );
}
