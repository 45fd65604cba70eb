import "./cards.css";
import { useState, type ReactNode } from "react";
import { AppTile } from "../apps/AppTile";
import { Icon } from "../icons/Icon";
import { routeLink, type LinkBridge } from "../markdown/links";
import { Markdown } from "../markdown/Markdown";
import type { Approval } from "../transcript/transcript";
import { ApprovalItem } from "./ApprovalItem";
import { approveButton, cardWhere, fieldsOf, itemsOf, outcomeOf } from "./approval";
import { Fields } from "./Fields";
import { useOnce } from "./useOnce";

export interface ApprovalCardProps {
  approval: Approval;
  backend: LinkBridge;
  /** Present only while the card may be answered. */
  onReply?: ((answer: string, text: string, indexes?: number[]) => void) | undefined;
  onAdjust?: (() => void) | undefined;
}

export function ApprovalCard({ approval, backend, onReply, onAdjust }: ApprovalCardProps) {
  const plan = approval.kind === "plan";
  const items = itemsOf(approval);
  const [kept, setKept] = useState<boolean[]>(() => items.map(() => true));
  const once = useOnce();
  const answer = approval.answer;
  const state = answer ?? (onReply ? "waiting" : "idle");
  const label = approval.title ? `${plan ? "Plan" : "Approval"}: ${approval.title}` : "Approval";
  const onLink = (target: string) => void routeLink(backend, target).catch(() => undefined);
  const fields = fieldsOf(approval.fields);

  let head: ReactNode;
  if (approval.title) {
    const icon = plan ? (
      <Icon name="checklist" />
    ) : approval.app ? (
      <AppTile name={approval.app} size={30} />
    ) : (
      <Icon name="shield" />
    );
    const where = cardWhere(approval);
    head = (
      <>
        <div className="approval-head">
          <span className="approval-shield">{icon}</span>
          <div className="approval-what">
            <div className="approval-title">{approval.title}</div>
            {where !== "" && <div className="approval-where">{where}</div>}
          </div>
          {answer === undefined && (
            <span className="approval-badge">
              <Icon name="shield" size={12} /> Needs your approval
            </span>
          )}
        </div>
        {plan ? (
          fields.length > 0 && (
            <ol className="approval-steps" aria-label="Steps">
              {fields.map((f, i) => (
                <li key={i}>{f.value}</li>
              ))}
            </ol>
          )
        ) : (
          <Fields fields={fields} />
        )}
        {approval.body !== "" && (
          <div className="approval-body">
            <Markdown text={approval.body} onLink={onLink} />
          </div>
        )}
        {items.length > 0 && (
          <ol className="approval-items" aria-label="Actions">
            {items.map((item, i) => (
              <ApprovalItem
                key={i}
                item={item}
                index={i}
                shared={approval}
                kept={kept[i] ?? true}
                onToggle={onReply && answer === undefined ? () => setKept((k) => k.map((v, j) => (j === i ? !v : v))) : undefined}
                onLink={onLink}
              />
            ))}
          </ol>
        )}
      </>
    );
  } else {
    head = (
      <div className="approval-head">
        <span className="approval-shield">
          <Icon name="shield" />
        </span>
        <div className="approval-what">
          <div className="approval-title">This needs your approval</div>
        </div>
      </div>
    );
  }

  let foot: ReactNode = null;
  if (answer !== undefined) {
    const o = outcomeOf(answer, plan);
    foot = (
      <div className="approval-outcome" role="status">
        <Icon name={o.icon} size={14} /> {o.text}
      </div>
    );
  } else if (onReply) {
    if (plan) {
      foot = (
        <div className="approval-actions">
          <button type="button" className="primary" onClick={once(() => onReply("confirm", "Approve plan"))}>
            Approve plan
          </button>
          <button type="button" className="secondary" onClick={() => onAdjust?.()}>
            Adjust
          </button>
          <span className="approval-hint">or tell me what to change</span>
        </div>
      );
    } else {
      const primary = approveButton(items.length > 0 ? kept : []);
      const { reply } = primary;
      foot = (
        <div className="approval-actions">
          <button
            type="button"
            className="primary"
            disabled={primary.disabled}
            onClick={once(() =>
              reply.indexes ? onReply(reply.answer, reply.text, reply.indexes) : onReply(reply.answer, reply.text),
            )}
          >
            {primary.label}
          </button>
          <button type="button" className="secondary" onClick={once(() => onReply("cancel", "Cancel"))}>
            Cancel
          </button>
          <span className="approval-hint">or reply in the chat</span>
        </div>
      );
    }
  }

  return (
    <div className={`approval-card ${state}`} role="group" aria-label={label}>
      {head}
      {foot}
    </div>
  );
}
