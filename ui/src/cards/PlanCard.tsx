import "./cards.css";
import { Icon } from "../icons/Icon";
import { isObject, list, text } from "../json";
import type { Plan } from "../transcript/transcript";
import { PLAN_BUTTONS, STEP_TEXTS } from "./approval";
import { useOnce } from "./useOnce";

export interface PlanCardProps {
  plan: Plan;
  onReply?: ((answer: string, text: string) => void) | undefined;
}

export function PlanCard({ plan, onReply }: PlanCardProps) {
  const once = useOnce();
  const steps = list(plan.steps)
    .filter(isObject)
    .map((s) => ({ title: text(s["title"]) ?? "", status: text(s["status"]) ?? "pending", note: text(s["note"]) }));
  const done = steps.filter((s) => s.status === "done").length;
  const buttons = onReply && plan.awaiting ? PLAN_BUTTONS[plan.awaiting] : undefined;
  return (
    <section className="plan-card" aria-label={plan.title || "Plan"}>
      <div className="plan-head">
        <span className="plan-title">{plan.title}</span>
        <span className="plan-count">
          {done} of {steps.length}
        </span>
      </div>
      <ol className="plan-steps">
        {steps.map((s, i) => (
          <li key={i} className={`plan-step ${s.status}`} aria-label={`${s.title}: ${STEP_TEXTS[s.status] ?? s.status}`}>
            <span className="plan-mark">
              {s.status === "done" ? <Icon name="check" size={11} /> : s.status === "failed" ? <Icon name="cross" size={11} /> : null}
            </span>
            <span className="plan-text">
              {s.title}
              {s.status === "waiting" && <em> · waiting for your reply</em>}
              {s.note && <small>{s.note}</small>}
            </span>
          </li>
        ))}
      </ol>
      {buttons && (
        <div className="plan-actions">
          {buttons.map(([answer, label], i) => (
            <button key={answer} type="button" className={i === 0 ? "primary" : "secondary"} onClick={once(() => onReply?.(answer, label))}>
              {label}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
