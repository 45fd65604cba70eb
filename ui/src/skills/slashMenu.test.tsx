import { fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { Composer } from "../chat/Composer";
import type { MenuSkill } from "./skills";

function Box(props: {
  onCommand: (name: string, arg: string) => string | undefined;
  onSubmit?: () => void;
  skills?: MenuSkill[];
  onWantSkills?: () => void;
}) {
  const [draft, setDraft] = useState("");
  const ref = useRef<HTMLTextAreaElement>(null);
  return (
    <Composer
      draft={draft}
      onDraftChange={setDraft}
      onSubmit={props.onSubmit ?? (() => undefined)}
      busy={false}
      attachment={null}
      textareaRef={ref}
      onCommand={props.onCommand}
      skills={props.skills}
      onWantSkills={props.onWantSkills}
      skillsComplete
    />
  );
}

const box = () => screen.getByLabelText("Message") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const key = (k: string) => fireEvent.keyDown(box(), { key: k });
const options = () => screen.queryAllByRole("option").map((o) => o.querySelector(".slash-name")?.textContent);
const selected = () => screen.getAllByRole("option").findIndex((o) => o.getAttribute("aria-selected") === "true");

const skills: MenuSkill[] = [
  { handle: "deploy", description: "Ship it", source: "project", origin: "claude", needs_hub: false },
  { handle: "mood", description: "", source: "user", shadows: ["home:x"], needs_hub: false },
];

describe("slash menu in the composer", () => {
  it("lists matching commands, then skills, and moves with the arrows", () => {
    const want = vi.fn();
    render(<Box onCommand={() => undefined} skills={skills} onWantSkills={want} />);
    type("/mo");
    expect(want).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("listbox", { name: "Commands and skills" })).toBeTruthy();
    expect(options()).toEqual(["/model", "/mode", "/mood"]);
    expect(screen.getByText("Mood")).toBeTruthy(); // no description: the handle made readable
    expect(screen.getByText("You").className).toBe("skill-badge user");
    key("ArrowUp");
    expect(selected()).toBe(2);
    key("ArrowDown");
    expect(selected()).toBe(0);
    key("Tab");
    expect(box().value).toBe("/model ");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("runs a command with Enter and shows its reply; Escape closes the menu for this draft", () => {
    const run = vi.fn(() => "Model: auto. /model auto, light, default or strong changes it.");
    render(<Box onCommand={run} />);
    type("/model ");
    key("Enter");
    expect(run).toHaveBeenCalledWith("model", "");
    expect(box().value).toBe("");
    expect(screen.getByRole("status").textContent).toBe("Model: auto. /model auto, light, default or strong changes it.");
    type("/st");
    key("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    type("/sto");
    expect(options()).toEqual(["/stop", "/stop-all"]);
  });

  it("help opens the whole list; a typo is stopped with its notice", () => {
    const run = vi.fn(() => undefined);
    const submit = vi.fn();
    render(<Box onCommand={run} onSubmit={submit} skills={skills} />);
    type("/hel");
    key("Enter");
    expect(box().value).toBe("/");
    expect(options()).toHaveLength(17 + 2);
    type("/clear now");
    key("Enter");
    expect(screen.getByRole("status").textContent).toBe("/clear isn't a command. Did you mean /new?");
    expect(submit).not.toHaveBeenCalled();
    type("/deploy the app");
    key("Enter");
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it("picking a skill puts its handle in the box", () => {
    render(<Box onCommand={() => undefined} skills={skills} />);
    type("/dep");
    expect(screen.getByRole("listbox", { name: "Skills" })).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("option"));
    expect(box().value).toBe("/deploy ");
  });
});
