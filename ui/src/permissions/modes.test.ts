import { FOLDER_NOTE, modeChoice, modeOptions, modeTooltip, type ModeMenuInput } from "./modes";

const base: ModeMenuInput = {
  mode: "ask",
  free: false,
  sandbox: true,
  hasFolder: true,
  freeOffered: false,
  allowedModes: undefined,
  note: "",
};

describe("mode menu", () => {
  it.each([
    ["the mode's description", {}, "Asks before each change to a file and each command"],
    [
      "workspace without a sandbox",
      { mode: "workspace", sandbox: false },
      "No sandbox on this computer: commands still ask unless a rule allows them",
    ],
    ["no folder", { hasFolder: false }, `Asks before each change to a file and each command. ${FOLDER_NOTE}`],
    [
      "Fully free without a folder, with the organisation's note",
      { free: true, hasFolder: false, note: "Set by IT" },
      "Nothing asks and nothing is sandboxed, anywhere on this computer, git push and app actions included. Set by IT",
    ],
  ])("tooltip: %s", (_n, over, tip) => {
    expect(modeTooltip({ ...base, ...over })).toBe(tip);
  });

  it("keeps the chat's own mode selectable when the policy has since turned it off", () => {
    const options = modeOptions({ ...base, mode: "workspace", allowedModes: ["ask", "accept_edits"], note: "IT" });
    expect(options.map((o) => [o.value, o.text, o.disabled, o.title ?? null])).toEqual([
      ["ask", "Ask", false, null],
      ["accept_edits", "Accept edits", false, null],
      ["workspace", "Workspace free", false, "IT"],
      ["free", "Fully free (off by policy)", true, "IT"],
    ]);
  });

  it("marks modes off by policy and offers Fully free only when the Hub does", () => {
    const options = modeOptions({ ...base, allowedModes: ["ask", "free"], freeOffered: true, hasFolder: false });
    expect(options.map((o) => [o.text, o.disabled, o.title ?? null])).toEqual([
      ["Ask", false, FOLDER_NOTE],
      ["Accept edits (off by policy)", true, null],
      ["Workspace free (off by policy)", true, null],
      ["Fully free", false, null],
    ]);
    expect(modeOptions(base).map((o) => o.value)).toEqual(["ask", "accept_edits", "workspace"]);
  });

  it.each([
    ["free turns Fully free on", {}, "free", { type: "free", on: true }],
    ["the chat's own mode while free turns it off", { free: true, mode: "accept_edits" }, "accept_edits", { type: "free", on: false }],
    ["another mode while free chooses it", { free: true }, "workspace", { type: "mode", mode: "workspace" }],
    ["a mode", {}, "accept_edits", { type: "mode", mode: "accept_edits" }],
  ])("choice: %s", (_n, over, value, choice) => {
    expect(modeChoice({ ...base, ...over }, value)).toEqual(choice);
  });
});
