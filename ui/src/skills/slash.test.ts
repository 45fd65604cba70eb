import {
  editDistance,
  matchCommands,
  nearestName,
  parseSlashInput,
  readStopAllArgument,
  SLASH_COMMAND_NAMES,
  slashNotice,
  slashWord,
  type SlashSkill,
} from "./slash";

const skills: SlashSkill[] = [{ handle: "deploy-notes" }, { handle: "pdf-tools", needs_hub: true }];

describe("slash input", () => {
  it.each([
    ["plain text", "hello /new", skills, true, { type: "send" }],
    ["a command in any case", "/Config", skills, true, { type: "run", command: "config", argument: "" }],
    [
      "an argument trimmed, its case kept",
      "/plan    Write The Plan  ",
      skills,
      true,
      { type: "run", command: "plan", argument: "Write The Plan" },
    ],
    ["an alias only suggests", "/clear", skills, true, { type: "typo", word: "/clear", meant: "/new" }],
    ["short typo", "/nw", skills, true, { type: "typo", word: "/nw", meant: "/new" }],
    ["two edits", "/hlep", skills, true, { type: "typo", word: "/hlep", meant: "/help" }],
    ["near a skill", "/deploy-note", skills, true, { type: "typo", word: "/deploy-note", meant: "/deploy-notes" }],
    ["unknown with skills known", "/xyzzy", skills, true, { type: "unknown", word: "/xyzzy" }],
    ["sent while skills are unknown", "/xyzzy", null, true, { type: "send" }],
    ["sent while the list is incomplete", "/xyzzy", skills, false, { type: "send" }],
    ["a path", "/home/me/file", skills, true, { type: "send" }],
    ["a lone slash", "/", skills, true, { type: "send" }],
    ["a skill in other case, more words", "/Deploy-Notes now please", skills, true, { type: "send" }],
    ["a local skill the Hub can't run", "/PDF-tools x", skills, true, { type: "needs_hub", word: "/PDF-tools" }],
  ] as const)("%s", (_name, input, known, strict, want) => {
    expect(parseSlashInput(input, known, strict)).toEqual(want);
  });

  it("notices", () => {
    expect(slashNotice({ type: "typo", word: "/clear", meant: "/new" })).toBe("/clear isn't a command. Did you mean /new?");
    expect(slashNotice({ type: "needs_hub", word: "/pdf" })).toBe(
      "/pdf is a skill on this computer, and your Larkspur server needs an update to run it: nothing was sent.",
    );
    expect(slashNotice({ type: "unknown", word: "/x" })).toBe(
      "/x isn't a command or one of your organization's skills: nothing was sent. Type / to see them.",
    );
    expect(slashNotice({ type: "send" })).toBeUndefined();
  });

  it("nearest name and distance", () => {
    expect(editDistance("ab", "ba")).toBe(2);
    expect(editDistance("", "abc")).toBe(3);
    // Two at the same distance: the one that sorts first.
    expect(nearestName("/cat", ["/cau", "/cas"])).toBe("/cas");
    expect(nearestName("/abcdefghijkl", ["/abcdefghi"])).toBe("/abcdefghi");
    expect(nearestName("/abc", ["/xyz"])).toBeUndefined();
  });

  it("menu matching and the slash word", () => {
    expect(matchCommands("").map((c) => c.name)).toEqual(SLASH_COMMAND_NAMES);
    expect(SLASH_COMMAND_NAMES).toHaveLength(17);
    expect(matchCommands("st").map((c) => c.name)).toEqual(["stop", "stop-all", "assistant"]);
    expect(matchCommands("mo").map((c) => c.name)).toEqual(["model", "mode"]);
    expect(slashWord("/Mo")).toBe("mo");
    expect(slashWord("/")).toBe("");
    expect(slashWord("/mo ")).toBeUndefined();
    expect(slashWord("mo")).toBeUndefined();
  });

  it.each([
    ["org status", { request: "status", org: true, reason: "" }],
    ["Org two words", { request: "on", org: true, reason: "two words" }],
    ["off", { request: "off", org: false, reason: "" }],
    ["", { request: "on", org: false, reason: "" }],
  ] as const)("stop-all %s", (arg, want) => {
    expect(readStopAllArgument(arg)).toEqual(want);
  });
});
