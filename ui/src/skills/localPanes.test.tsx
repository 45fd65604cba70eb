import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { initialShellState, type ShellState } from "../state/shellState";
import { Store } from "../state/store";
import { LocalConfigFlow, policyFor } from "./localConfigFlow";
import { LocalNotices } from "./LocalNotices";
import { LocalSkillsSection } from "./LocalSkillsSection";
import { diffLines, policyFromMe, sourcesOffNote } from "./localSkills";

const config = {
  home: { home: "/srv/u/.larkspur" },
  settings: {
    mode: "workspace",
    mode_source: "local",
    mode_capped_by: "policy",
    model_tier: "auto",
    model_tier_source: "default",
    allow: ["cmd.run: make test"],
    disabled_skills: ["old"],
    user_instructions: { chars: 1200, cut: true },
    refused: [{ file: "ws:.larkspur/settings.local.json", key: "permissions.mode", reason: "unsealed" }],
  },
  skills: [
    { handle: "deploy", source: "project", origin: "claude", path: "ws:.claude/skills/deploy", description: "Ship it", scripts: ["scripts/a.sh"], files: ["SKILL.md", "scripts/a.sh"], shadows: ["home:skills/deploy"], user_invocable: false },
    { handle: "deck", source: "org", path: "org:deck", description: "Slides", scripts: [], files: [], shadows: [], user_invocable: true },
  ],
  refused: [
    { path: "home:skills/deploy", reason: "shadowed", by: "ws:.claude/skills/deploy" },
    { path: "ws:.larkspur/skills/Pdf", reason: "case_clash" },
    { path: "ws:.larkspur/skills/x", reason: "brand_new_reason" },
  ],
  notices: [
    { kind: "local_settings_changed" },
    { kind: "new_project_skills", handles: ["deploy"] },
    { kind: "project_rules_pending", rules: ["cmd.run: make test", "fs.write: src/**"] },
  ],
};

describe("local notices", () => {
  it("shows each notice with its buttons and sends the answers", async () => {
    const answer = vi.fn(async () => undefined);
    render(<LocalNotices config={config} onAnswer={answer} />);
    expect(screen.getByText(/^This folder brings 1 skill: \/deploy \(from \.claude\/skills\)\./)).toBeTruthy();
    expect(screen.getByText("This folder asks to always allow: cmd.run: make test, fs.write: src/**")).toBeTruthy();
    fireEvent.click(screen.getByText("Review"));
    expect(screen.getByText("permissions.mode").tagName).toBe("CODE");
    expect(screen.getByText("Until you keep them, Larkspur uses your other settings for this folder.")).toBeTruthy();
    fireEvent.click(screen.getByText("Turn them off for this folder"));
    await waitFor(() => expect(answer).toHaveBeenCalledWith("disable_skills", ["deploy"]));
    fireEvent.click(screen.getByText("Not now"));
    expect(screen.queryByText(/asks to always allow/)).toBeNull();
  });

  it("shows a failed answer's text", async () => {
    render(<LocalNotices config={config} onAnswer={async () => Promise.reject(new Error("Error: locked"))} />);
    fireEvent.click(screen.getByText("Keep them"));
    expect((await screen.findByRole("alert")).textContent).toBe("locked");
  });
});

function bridge(over: Record<string, unknown> = {}) {
  return {
    me: vi.fn(async () => ({ skills: { sources: ["user", "org"], note: "IT says so", local: true }, permission_modes: ["ask", "workspace"], admin: false })),
    localConfig: vi.fn(async () => config),
    proposeSkill: vi.fn(async () => ({ handle: "deploy", version: 3 })),
    policy: vi.fn(async () => ({ admin: false })),
    skillProposals: vi.fn(async () => [{ id: "p1", handle: "deploy", version: "3", description: "Ship it", status: "proposed", mine: true, source: "project" }]),
    skillProposal: vi.fn(async () => ({ id: "p1", status: "proposed", diff: "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n", files: ["SKILL.md"] })),
    approveSkillProposal: vi.fn(async () => ({})),
    rejectSkillProposal: vi.fn(async () => ({})),
    ...over,
  };
}

describe("local skills pane", () => {
  it("lists the skills of this computer, what was left out and the folder's configuration", async () => {
    const b = bridge();
    render(<LocalSkillsSection bridge={b} workspaceId="ws-1" />);
    await screen.findByText("1 skill");
    expect(b.localConfig).toHaveBeenCalledWith(
      "ws-1",
      { skill_sources: ["user", "org"], project_rules: null, max_mode: "workspace" },
      [],
      expect.arrayContaining(["new", "stop-all", "help"]),
    );
    expect(screen.getByText("Project skills are off: IT says so")).toBeTruthy();
    expect(screen.queryByText("/deck")).toBeNull();
    expect(screen.getByText("Agent only")).toBeTruthy();
    expect(screen.getByText(/· 1 script$/)).toBeTruthy();
    const leftOut = screen.getByRole("list", { name: "Skills left out" });
    expect(leftOut.textContent).toContain("home:skills/deploy: a nearer skill has the same name (ws:.claude/skills/deploy)");
    expect(leftOut.textContent).toContain("ws:.larkspur/skills/Pdf: another folder differs only in case");
    expect(leftOut.textContent).toContain("ws:.larkspur/skills/x: brand new reason");
    expect(screen.getByText("workspace from local, capped by policy")).toBeTruthy();
    expect(screen.getByText("/old")).toBeTruthy();
    expect(screen.getByText(/1,200 characters \(cut\)/)).toBeTruthy();
    expect(screen.getByRole("list", { name: "Settings left out" }).textContent).toBe(
      "permissions.mode in ws:.larkspur/settings.local.json: changed outside Larkspur",
    );
  });

  it("proposes a skill after its confirmation and refreshes the proposals", async () => {
    const b = bridge();
    render(<LocalSkillsSection bridge={b} workspaceId={null} />);
    fireEvent.click(await screen.findByText("Propose to organization…"));
    expect(screen.getByRole("group", { name: "Propose /deploy" }).textContent).toContain("packs its folder (2 files)");
    await act(async () => {
      fireEvent.click(screen.getByText("Propose"));
      fireEvent.click(screen.getByText("Propose"));
    });
    expect(b.proposeSkill).toHaveBeenCalledTimes(1);
    expect(b.proposeSkill).toHaveBeenCalledWith(null, "deploy");
    expect(await screen.findByText("Proposed as /deploy v3: waiting for an admin of your organization.")).toBeTruthy();
    await waitFor(() => expect(b.skillProposals).toHaveBeenCalledTimes(2));
    fireEvent.click(screen.getByText("Review"));
    expect(await screen.findByText("New to the organization: its SKILL.md in full.")).toBeTruthy();
  });
});

describe("pane logic", () => {
  it("policy, notes and diff lines", () => {
    expect(policyFromMe({ permission_modes: ["other"] })).toEqual({ skill_sources: null, project_rules: null, max_mode: "ask" });
    expect(policyFromMe(null).max_mode).toBeNull();
    expect(sourcesOffNote({ sources: ["org"] })).toBe("Project skills and Your skills are off.");
    expect(sourcesOffNote({ sources: ["project", "user"] })).toBeUndefined();
    expect(diffLines("--- a\n+added\n-removed\n@@ x\n+++ b\nplain\n").map((l) => l.kind)).toEqual([
      "head",
      "added",
      "removed",
      "hunk",
      "head",
      "plain",
    ]);
  });
});

describe("local configuration flow", () => {
  it("loads with the organisation's policy, drops stale answers and reads again after an answer", async () => {
    const store = new Store<ShellState>({ ...initialShellState(), phase: { kind: "ready" } });
    const answers: Array<(v: unknown) => void> = [];
    const b = {
      localConfig: vi.fn(() => new Promise<unknown>((resolve) => answers.push(resolve))),
      answerLocalConfig: vi.fn(async () => undefined),
      kobSkills: vi.fn(async () => [{ handle: "deck", description: "Slides", version: "2" }]),
    };
    const flow = new LocalConfigFlow(store, b);
    const stop = flow.follow();
    store.set({ skills: { sources: ["org"], project_rules: "off" }, allowedModes: ["ask", "accept_edits"] });
    expect(b.localConfig).toHaveBeenLastCalledWith(
      null,
      { skill_sources: ["org"], project_rules: "off", max_mode: "accept_edits" },
      [],
      expect.any(Array),
    );
    await act(async () => {
      answers[1]?.({ newer: true });
      answers[0]?.({ older: true });
    });
    expect(store.get().localConfig).toEqual({ newer: true });

    flow.wantSkills();
    flow.wantSkills();
    await waitFor(() => expect(store.get().orgSkills).toEqual([{ handle: "deck", description: "Slides", version: "2" }]));
    expect(b.kobSkills).toHaveBeenCalledTimes(1);
    expect(b.localConfig).toHaveBeenLastCalledWith(null, expect.anything(), [{ handle: "deck", description: "Slides", version: "2" }], expect.any(Array));

    store.set({ folder: { open: { id: "ws-1", label: "p", path: "/p" } as never, missing: null } });
    const before = store.get().configVersion;
    await flow.answer("skills_seen", ["a"]);
    expect(b.answerLocalConfig).toHaveBeenCalledWith("ws-1", "skills_seen", ["a"]);
    expect(store.get().configVersion).toBe(before + 1);
    stop();
    expect(policyFor({}, undefined)).toEqual({ skill_sources: null, project_rules: null, max_mode: null });
  });
});
