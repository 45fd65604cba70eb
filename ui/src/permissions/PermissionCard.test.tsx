import { fireEvent, render, screen } from "@testing-library/react";
import { askInfo, askText } from "../calls/ask";
import { FullyFreeDialog } from "./FullyFreeDialog";
import { ModeMenu } from "./ModeMenu";
import { PermissionCard } from "./PermissionCard";
import { PermissionDock, type WaitingAsk } from "./PermissionDock";

const write = { kind: "fs.write", call_id: "k", args: { path: "a.txt" } };

describe("ask text", () => {
  it.each([
    ["no secret names", { reason: "secrets", subject: "cat", secrets: [] }, "cat needs to read the folder's secret files"],
    ["one", { reason: "secrets", subject: "cat", secrets: [".env"] }, "cat needs to read .env"],
    ["two", { reason: "secrets", subject: "cat", secrets: [".env", "id_rsa"] }, "cat needs to read .env and id_rsa"],
    ["three", { reason: "secrets", subject: "cat", secrets: ["a", "b", "c"] }, "cat needs to read a, b and c"],
    ["a skill version", { for: "skill.version", handle: "pdf", version: "3" }, "Run scripts of your organization's skill /pdf v3?"],
    ["the browser", { for: "browser.install" }, "Install Larkspur's browser"],
    ["another call", {}, "Write a.txt"],
  ])("%s", (_n, ask, title) => {
    expect(askText(write, askInfo(ask))).toBe(title);
  });

  it("uses a skill's argv, or its label when the argv is empty", () => {
    const run = { kind: "skill.run", args: { handle: "pdf", script: "fill.py" } };
    expect(askText(run, askInfo({ argv: ["python3", "fill.py", "x"] }))).toBe("python3 fill.py x");
    expect(askText(run, askInfo({ argv: [] }))).toBe("Run /pdf fill.py");
  });
});

describe("PermissionCard", () => {
  it("answers once however fast the presses, and offers always only with a rule", () => {
    const onAnswer = vi.fn();
    render(<PermissionCard call={write} ask={askInfo({ rule: "edit: a.txt" })} onAnswer={onAnswer} />);
    expect(screen.getByRole("group", { name: "Allow: Write a.txt" })).toBeTruthy();
    expect(screen.getByText("In this folder")).toBeTruthy();
    const always = screen.getByRole("button", { name: "Always allow edit: a.txt in this folder" });
    fireEvent.click(always);
    fireEvent.click(always);
    fireEvent.click(screen.getByRole("button", { name: "Don't allow" }));
    expect(onAnswer.mock.calls).toEqual([["always"]]);
    for (const b of screen.getAllByRole("button")) expect((b as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows no always without a rule", () => {
    render(<PermissionCard call={write} ask={askInfo({})} onAnswer={() => undefined} />);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Allow once", "Don't allow"]);
  });

  it.each([
    [
      "a sandboxed command with its line",
      { kind: "cmd.check", args: {} },
      { sandboxed: true, subject: "npm test" },
      ["In the sandbox: it writes only in the folder", "npm test"],
      ["Allow once", "Don't allow"],
    ],
    [
      "a skill's script",
      { kind: "skill.run", args: { handle: "pdf", script: "f.py" } },
      { handle: "pdf", source: "org", version: "2", rule: "command: f.py" },
      ["Not sandboxed on this computer", "A script of the skill /pdf (your organization's, v2)"],
      ["Allow once", "Always allow command: f.py in this folder", "Don't allow"],
    ],
    [
      "secret files",
      { kind: "cmd.run", args: { command: "cat .env" } },
      { reason: "secrets", subject: "cat .env", secrets: [".env"], failed: true, rule: "command: cat .env" },
      ["It failed: the folder's sandbox keeps secret files out of a command until you say yes"],
      ["Allow once", "Allow for this folder", "Don't allow"],
    ],
    [
      "an organisation skill's version",
      { kind: "skill.run", args: {} },
      { for: "skill.version", handle: "pdf", version: "2" },
      ["Published in your organization. It runs on this computer under your permission mode; a new version asks again."],
      ["Allow this version", "Not now"],
    ],
    [
      "the browser's install",
      { kind: "browser.fetch", args: { url: "https://e" } },
      { for: "browser.install", command: "" },
      ["Downloads into Larkspur's own folder, not sandboxed; then: Open https://e"],
      ["Allow once", "Don't allow"],
    ],
  ])("%s", (_n, call, ask, texts, buttons) => {
    render(<PermissionCard call={call} ask={askInfo(ask)} onAnswer={() => undefined} />);
    for (const t of texts) expect(screen.getByText(t)).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });
});

describe("PermissionDock", () => {
  it("shows the open chat's first ask, one at a time in the order asked", () => {
    const answers: string[] = [];
    const ask = (id: number, chatId: string, path: string): WaitingAsk => ({
      id,
      chatId,
      call: { kind: "fs.write", args: { path } },
      ask: { rule: "" },
      answer: (a) => answers.push(`${id}:${a}`),
    });
    let asks = [ask(1, "other", "x"), ask(2, "c1", "first"), ask(3, "c1", "second")];
    const onAnswer = (a: WaitingAsk, answer: "no" | "once" | "always") => {
      a.answer(answer);
      asks = asks.filter((x) => x !== a);
    };
    const { rerender } = render(<PermissionDock asks={asks} chatId="c1" onAnswer={onAnswer} />);
    expect(screen.getAllByRole("group").map((g) => g.getAttribute("aria-label"))).toEqual(["Allow: Write first"]);
    fireEvent.click(screen.getByRole("button", { name: "Allow once" }));
    rerender(<PermissionDock asks={asks} chatId="c1" onAnswer={onAnswer} />);
    expect(screen.getByRole("group").getAttribute("aria-label")).toBe("Allow: Write second");
    expect((screen.getByRole("button", { name: "Allow once" }) as HTMLButtonElement).disabled).toBe(false);
    expect(answers).toEqual(["2:once"]);
  });
});

describe("ModeMenu and the Fully free dialog", () => {
  it("chooses a mode, or asks to switch Fully free on", () => {
    const onMode = vi.fn();
    const onFree = vi.fn();
    const props = { mode: "ask", free: false, sandbox: true, hasFolder: true, freeOffered: true, allowedModes: undefined, note: "" };
    render(<ModeMenu {...props} disabled={false} onMode={onMode} onFree={onFree} />);
    const select = screen.getByRole("combobox", { name: "Permission mode" });
    fireEvent.change(select, { target: { value: "accept_edits" } });
    fireEvent.change(select, { target: { value: "free" } });
    expect(onMode.mock.calls).toEqual([["accept_edits"]]);
    expect(onFree.mock.calls).toEqual([[true]]);
  });

  it("focuses Cancel and confirms once", () => {
    const onConfirm = vi.fn();
    render(<FullyFreeDialog onConfirm={onConfirm} onCancel={() => undefined} />);
    expect(screen.getByRole("alertdialog", { name: "Put this chat in Fully free?" })).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    const on = screen.getByRole("button", { name: "Turn on Fully free" });
    fireEvent.click(on);
    fireEvent.click(on);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
