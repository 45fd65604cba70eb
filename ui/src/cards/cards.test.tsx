import { fireEvent, render, screen, within } from "@testing-library/react";
import type { Approval, Plan } from "../transcript/transcript";
import { ApprovalCard } from "./ApprovalCard";
import { PlanCard } from "./PlanCard";
import { TodoList } from "./TodoList";

const backend = { openKob: vi.fn(), openWorkspaceLink: vi.fn(), openUrl: vi.fn() };

const action = (over: Partial<Approval> = {}): Approval => ({
  kind: "email.send",
  text: "Shall I send these?",
  title: "Send three mails",
  app: "gmail",
  account: "me@x.org",
  fields: [{ name: "To", value: "team" }],
  body: "",
  ...over,
});

const threeItems = [
  { title: "Mail Ana", app: "gmail", account: "me@x.org" },
  { title: "Mail Bo", app: "outlook", account: "me@x.org" },
  { title: "Mail Cy", app: "gmail", account: "other@x.org" },
];

describe("ApprovalCard", () => {
  it("approves the kept items by number and index, all of them as a whole, none not at all", () => {
    const onReply = vi.fn();
    const { rerender } = render(<ApprovalCard approval={action({ items: threeItems })} backend={backend} onReply={onReply} />);
    const primary = () => screen.getByRole("button", { name: /^Approve/ }) as HTMLButtonElement;
    expect(primary().textContent).toBe("Approve all");
    fireEvent.click(screen.getByRole("checkbox", { name: "Keep 2. Mail Bo" }));
    expect(primary().textContent).toBe("Approve 2 of 3");
    fireEvent.click(primary());
    fireEvent.click(primary());
    expect(onReply.mock.calls).toEqual([["confirm", "Approve 1, 3", [0, 2]]]);

    for (const name of ["Keep 1. Mail Ana", "Keep 3. Mail Cy"]) fireEvent.click(screen.getByRole("checkbox", { name }));
    expect(primary().disabled).toBe(true);

    const fresh = vi.fn();
    rerender(<ApprovalCard key="again" approval={action({ items: threeItems })} backend={backend} onReply={fresh} />);
    fireEvent.click(primary());
    expect(fresh.mock.calls).toEqual([["confirm", "Approve all"]]);
  });

  it("shows an item's app and account only where they differ from the card's", () => {
    render(<ApprovalCard approval={action({ items: threeItems })} backend={backend} />);
    const items = screen.getAllByRole("listitem");
    expect(items.map((li) => li.querySelector(".approval-where")?.textContent ?? null)).toEqual([null, "outlook", "other@x.org"]);
    // Without onReply nothing can be ticked or pressed.
    expect(screen.queryAllByRole("checkbox")).toHaveLength(0);
    expect(screen.queryAllByRole("button")).toHaveLength(0);
  });

  it("shows only the short head without a title", () => {
    render(<ApprovalCard approval={action({ title: "" })} backend={backend} onReply={() => undefined} />);
    const card = screen.getByRole("group", { name: "Approval" });
    expect(within(card).getByText("This needs your approval")).toBeTruthy();
    expect(within(card).queryByText("To")).toBeNull();
    expect(within(card).getByRole("button", { name: "Approve" })).toBeTruthy();
  });

  it.each([
    ["plan", "confirm", "Plan approved"],
    ["email.send", "confirm", "Approved"],
    ["email.send", "left", "Left behind (nothing ran)"],
    ["plan", "typed", "Answered in the chat"],
  ] as const)("a %s card answered %s reads %s, with no buttons", (kind, answer, outcome) => {
    render(<ApprovalCard approval={action({ kind, answer })} backend={backend} onReply={() => undefined} />);
    expect(screen.getByRole("status").textContent?.trim()).toBe(outcome);
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(screen.queryByText("Needs your approval")).toBeNull();
  });

  it("offers a plan's approval and its adjustment", () => {
    const onReply = vi.fn();
    const onAdjust = vi.fn();
    const plan = action({ kind: "plan", fields: [{ name: "1", value: "Draft" }, { name: "2", value: "Send" }] });
    render(<ApprovalCard approval={plan} backend={backend} onReply={onReply} onAdjust={onAdjust} />);
    expect(screen.getByRole("group", { name: "Plan: Send three mails" })).toBeTruthy();
    expect(within(screen.getByRole("list", { name: "Steps" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Draft",
      "Send",
    ]);
    expect(screen.getByText("Plan · me@x.org")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Adjust" }));
    fireEvent.click(screen.getByRole("button", { name: "Approve plan" }));
    expect(onAdjust).toHaveBeenCalledTimes(1);
    expect(onReply.mock.calls).toEqual([["confirm", "Approve plan"]]);
  });
});

describe("PlanCard", () => {
  const plan = (awaiting?: string): Plan => ({
    planId: "p",
    title: "Ship it",
    steps: [
      { title: "Build", status: "done" },
      { title: "Test", status: "skipped" },
      { title: "Deploy", status: "waiting", note: "needs a yes" },
    ],
    ...(awaiting ? { awaiting } : {}),
  });

  it("counts done steps and labels each step with its state", () => {
    render(<PlanCard plan={plan()} />);
    expect(screen.getByText("1 of 3")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual([
      "Build: Done",
      "Test: Skipped",
      "Deploy: Waiting for your reply",
    ]);
    expect(screen.getByRole("listitem", { name: "Test: Skipped" }).querySelector("svg")).toBeNull();
  });

  it.each([
    ["confirm", ["Go ahead", "Cancel"], ["confirm", "Go ahead"]],
    ["retry", ["Try again", "Stop here"], ["retry", "Try again"]],
  ])("awaiting %s", (awaiting, buttons, first) => {
    const onReply = vi.fn();
    render(<PlanCard plan={plan(awaiting)} onReply={onReply} />);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    const go = screen.getByRole("button", { name: buttons[0] ?? "" });
    fireEvent.click(go);
    fireEvent.click(go);
    expect(onReply.mock.calls).toEqual([first]);
  });

  it("shows no buttons while it can't be answered", () => {
    render(<PlanCard plan={plan("retry")} />);
    expect(screen.queryAllByRole("button")).toHaveLength(0);
  });
});

describe("TodoList", () => {
  it("folds to the step in progress and its count", () => {
    render(
      <TodoList
        todos={[
          { text: "Read", status: "done" },
          { text: "Write", status: "in_progress" },
          { text: "Check", status: "pending" },
        ]}
      />,
    );
    expect(screen.getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual([
      "Read: Done",
      "Write: In progress",
      "Check: Not started",
    ]);
    const head = screen.getByRole("button", { expanded: true });
    fireEvent.click(head);
    expect(head.getAttribute("aria-expanded")).toBe("false");
    expect(head.textContent).toBe("To-doWrite1 of 3");
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  });
});
