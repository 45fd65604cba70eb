import "./cards.css";
import { useState } from "react";
import { Icon } from "../icons/Icon";
import type { Todo } from "../transcript/transcript";
import { TODO_STATES } from "./approval";

export function TodoList({ todos }: { todos: Todo[] }) {
  const [open, setOpen] = useState(true);
  const done = todos.filter((t) => t.status === "done").length;
  const now = todos.find((t) => t.status === "in_progress");
  return (
    <section className="plan-card todo-list" aria-label="To-do list">
      <button type="button" className="plan-head todo-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="plan-title">To-do</span>
        {!open && now && <span className="todo-now">{now.text}</span>}
        <span className="plan-count">
          {done} of {todos.length}
        </span>
      </button>
      {open && (
        <ol className="plan-steps">
          {todos.map((t, i) => {
            const s = TODO_STATES[t.status] ?? { state: t.status, text: t.status };
            return (
              <li key={i} className={`plan-step ${s.state}`} aria-label={`${t.text}: ${s.text}`}>
                <span className="plan-mark">{t.status === "done" ? <Icon name="check" size={11} /> : null}</span>
                <span className="plan-text">{t.text}</span>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
