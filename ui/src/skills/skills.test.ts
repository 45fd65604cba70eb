import {
  folderPhrase,
  menuSkills,
  orgSkillEntries,
  overridePhrase,
  reasonText,
  skillMatches,
  skillTitle,
  stripFrontMatter,
  type MenuSkill,
} from "./skills";

const skill = (handle: string, source: string, origin?: string): MenuSkill => ({ handle, description: "", source, origin });

describe("skills in the chat", () => {
  it("matches begin, then contain, each by rank and handle, at most 8", () => {
    const list = [skill("review", "user"), skill("release", "project"), skill("pre-read", "project")];
    expect(skillMatches(list, "RE").map((s) => s.handle)).toEqual(["release", "review", "pre-read"]);
    const deploy = [skill("deploy", "project", "claude"), skill("deploy-notes", "project", "larkspur")];
    expect(skillMatches(deploy, "deploy").map((s) => s.handle)).toEqual(["deploy-notes", "deploy"]);
    const twelve = Array.from({ length: 12 }, (_, i) => skill(`x${i}`, "user"));
    expect(skillMatches(twelve, "x")).toHaveLength(8);
    expect(skillMatches(twelve, "")).toHaveLength(8);
  });

  it("menu list from the local configuration, else the organisation's", () => {
    const config = {
      skills: [
        { handle: "a", source: "project", origin: "claude", user_invocable: true, shadows: ["home:a"], description: "A" },
        { handle: "b", source: "user", user_invocable: false },
        { handle: "c", source: "org", user_invocable: true, version: "2" },
      ],
    };
    expect(menuSkills(config, null, false)).toEqual([
      { handle: "a", description: "A", source: "project", origin: "claude", argument_hint: undefined, shadows: ["home:a"], version: undefined, needs_hub: true },
      { handle: "c", description: "", source: "org", origin: undefined, argument_hint: undefined, shadows: [], version: "2", needs_hub: false },
    ]);
    expect(menuSkills(config, null, true)?.[0]?.needs_hub).toBe(false);
    expect(menuSkills(null, [{ handle: "d", description: "D", version: "1" }], true)).toEqual([
      { handle: "d", description: "D", source: "org", version: "1" },
    ]);
    expect(menuSkills(null, null, true)).toBeUndefined();
    expect(orgSkillEntries([{ handle: "d", version: "1" }, { description: "no handle" }])).toEqual([
      { handle: "d", description: "", version: "1" },
    ]);
  });

  it("phrases and titles", () => {
    expect(overridePhrase(["home:x", "ws:y", "home:z"])).toBe("· overrides user, project");
    expect(overridePhrase([])).toBe("");
    const config = {
      skills: [
        { handle: "a", source: "project", origin: "claude" },
        { handle: "b", source: "project", origin: "larkspur" },
        { handle: "c", source: "user" },
      ],
    };
    expect(folderPhrase(config, ["a"])).toBe("from .claude/skills");
    expect(folderPhrase(config, ["a", "b"])).toBe("from .larkspur/skills and .claude/skills");
    expect(folderPhrase(config, ["c"])).toBe("");
    expect(skillTitle("weekly_news-summary")).toBe("Weekly news summary");
    expect(skillTitle("--x")).toBe("X");
  });

  it.each([
    ["no front matter", "\n\n  # Title\n", "# Title\n"],
    ["front matter", "---\nname: a\n---\n\n# Body\n", "# Body\n"],
    ["windows lines", "---\r\nname: a\r\n---\r\nBody", "Body"],
  ])("front matter removed: %s", (_n, md, want) => {
    expect(stripFrontMatter(md)).toBe(want);
  });

  it("reason texts", () => {
    expect(reasonText("case_clash")).toBe("another folder differs only in case");
    expect(reasonText("some_new_code")).toBe("some new code");
  });
});
