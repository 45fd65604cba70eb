import { Markdown } from "../markdown/Markdown";
import type { Approval } from "../transcript/transcript";
import { itemWhere, type ApprovalItemView } from "./approval";
import { Fields } from "./Fields";

export interface ApprovalItemProps {
  item: ApprovalItemView;
  index: number;
  shared: Approval;
  kept: boolean;
  onToggle?: (() => void) | undefined;
  onLink: (target: string) => void;
}

export function ApprovalItem({ item, index, shared, kept, onToggle, onLink }: ApprovalItemProps) {
  const label = `${index + 1}. ${item.title}`;
  const where = itemWhere(item, shared);
  return (
    <li className={`approval-item${kept ? "" : " left-out"}`}>
      <div className="approval-item-head">
        {onToggle && <input type="checkbox" aria-label={`Keep ${label}`} checked={kept} onChange={onToggle} />}
        <span className="approval-item-title">{label}</span>
        {where !== "" && <span className="approval-where">{where}</span>}
      </div>
      <Fields fields={item.fields} />
      {item.body !== "" && (
        <div className="approval-body">
          <Markdown text={item.body} onLink={onLink} />
        </div>
      )}
    </li>
  );
}
