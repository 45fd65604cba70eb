import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { KobBridge } from "../kob/bridge";
import { KobBridgeContext } from "../kob/bridge";
import { KobAccountScope } from "../kob/PlatformSettings";
import type { SettingsBridge } from "../settings/bridge";
import { SettingsScreen } from "../settings/SettingsScreen";
import { SkillsSection, type SkillsSectionBridge } from "./SkillsSection";
import { deferred } from "../testing/deferred";

const ACME = { state: "linked", email: "ann@acme.test", org: { uuid: "o1", name: "Acme" } };

const SKILLS = [
  { handle: "weekly_news-summary", description: "Writes the NEWS of a company", version: "3", public: true },
  { handle: "deploy-notes", description: "Notes of a deploy", version: 2, public: false },
  { handle: "budget", description: "Checks a budget against the invoices", public: false },
];

const DEPLOY_MD = "---\r\nname: deploy-notes\r\ndescription: Notes of a deploy\r\n---\r\n\n# Deploy notes\n\nWrite what **changed**.\n";

// One fake for the settings screen, the platform account and the skills: the Hub's answers are
// functions the test may replace.
function fake(account: () => Promise<unknown>, over: Record<string, (...a: never[]) => unknown> = {}) {
  const calls: [string, unknown[]][] = [];
  const answers: Record<string, (...a: unknown[]) => unknown> = {
    kobAccount: account,
    kobOrgs: () => [{ uuid: "o1", name: "Acme" }],
    kobSkills: () => SKILLS,
    kobSkill: (h) => ({ handle: h, content: h === "deploy-notes" ? DEPLOY_MD : "", files: ["SKILL.md", "scripts/run.py", "templates/a.md"] }),
    me: () => ({ name: "Ann", email: "ann@acme.test" }),
    devices: () => [],
    policy: () => Promise.reject(new Error("no policy")),
    localConfig: () => ({ skills: [] }),
    skillProposals: () => [],
    openKob: () => undefined,
    openUrl: () => undefined,
    openWorkspaceLink: () => undefined,
    ...(over as Record<string, (...a: unknown[]) => unknown>),
  };
  const bridge: Record<string, unknown> = {};
  for (const name of Object.keys(answers)) {
    bridge[name] = async (...args: unknown[]) => {
      calls.push([name, args]);
      return await answers[name]!(...args);
    };
  }
  return { bridge, answers, called: (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]) };
}

function section(f: ReturnType<typeof fake>) {
  return render(
    <KobBridgeContext.Provider value={f.bridge as unknown as KobBridge}>
      <KobAccountScope>
        <SkillsSection bridge={f.bridge as unknown as SkillsSectionBridge} workspaceId={null} onAccount={() => undefined} />
      </KobAccountScope>
    </KobBridgeContext.Provider>,
  );
}

const linked = () => fake(async () => ACME);
// The organisation's browser comes first in the section, above the local skills pane's own Refresh.
const orgRefresh = () => screen.getAllByRole("button", { name: "Refresh" })[0]!;
const rowTitles = () => within(screen.getByRole("list", { name: "Skills" })).queryAllByRole("button").map((b) => b.querySelector("b")?.textContent);

describe("the Skills section's account states", () => {
  it.each([
    ["not read yet", () => new Promise<unknown>(() => undefined), "Checking…", false],
    ["linked without an organisation", async () => ({ state: "linked", email: "a@x", org: null }), "Choose an organization first.", true],
    ["unlinked", async () => ({ state: "unlinked" }), "Sign in to Velmor first.", true],
    ["expired", async () => ({ state: "expired" }), "Sign in to Velmor first.", true],
    ["pending", async () => ({ state: "pending", user_code: "AB-12", verification_uri: "https://login.test" }), "Sign in to Velmor first.", true],
  ])("an account %s shows %s and lists no skills", async (_name, account, says, leads) => {
    const f = fake(account);
    const actions = { onCancel: vi.fn(), onSaved: vi.fn(), onSignedOut: vi.fn() };
    render(
      <KobBridgeContext.Provider value={f.bridge as unknown as KobBridge}>
        <SettingsScreen bridge={f.bridge as unknown as SettingsBridge} workspaceId={null} firstSection="skills" hubUrl={null} {...actions} />
      </KobBridgeContext.Provider>,
    );
    const pane = screen.getByRole("region", { name: "Skills" });
    expect(within(pane).getByRole("heading", { name: "Skills" })).toBeTruthy();
    expect(within(pane).getByText("Instructions your agents can load for a kind of task, published in your Velmor organization.")).toBeTruthy();
    expect(await within(pane).findByText(says)).toBeTruthy();
    expect(f.called("kobSkills")).toEqual([]);
    const go = within(pane).queryByRole("button", { name: "Go to Velmor account" });
    expect(go !== null).toBe(leads);
    if (go) {
      fireEvent.click(go);
      const nav = screen.getByRole("navigation", { name: "Settings sections" });
      expect(within(nav).getByRole("button", { name: "Velmor account" }).getAttribute("aria-current")).toBe("page");
      // The account section reads who is signed in and the devices as it opens: the test ends on
      // what it shows then, not while those reads are still on their way.
      const account = screen.getByRole("region", { name: "Larkspur account" });
      expect(await within(account).findByText("Ann")).toBeTruthy();
      await waitFor(() => expect(within(account).queryByText("Loading…")).toBeNull());
    }
  });

  it("says why when the account can't be read, instead of checking for ever", async () => {
    section(fake(() => Promise.reject({ message: "unreachable: the Hub can't be reached", status: null, detail: null })));
    expect((await screen.findByRole("alert")).textContent).toBe("unreachable: the Hub can't be reached");
    expect(screen.queryByText("Checking…")).toBeNull();
    expect(screen.getByRole("button", { name: "Go to Velmor account" })).toBeTruthy();
  });
});

describe("the organisation's skills browser", () => {
  it("shows the loading line and three placeholder rows, then the skills by handle with their pills", async () => {
    const list = deferred<unknown>();
    const f = linked();
    f.answers["kobSkills"] = () => list.promise;
    const { container } = section(f);
    const line = await screen.findByText("Loading the skills of Acme…");
    expect([line.getAttribute("role"), line.className, line.querySelector(".spinner")?.getAttribute("aria-hidden")]).toEqual(["status", "loading-line", "true"]);
    const placeholder = container.querySelector("ul.skill-list.skeleton");
    expect(placeholder?.getAttribute("aria-hidden")).toBe("true");
    expect(placeholder?.children).toHaveLength(3);
    expect(screen.queryByRole("list", { name: "Skills" })).toBeNull();

    await act(async () => list.resolve(SKILLS));
    expect(screen.queryByText("Loading the skills of Acme…")).toBeNull();
    expect(screen.getByText("3 skills in Acme")).toBeTruthy();
    expect(rowTitles()).toEqual(["Budget", "Deploy notes", "Weekly news summary"]);
    const row = (title: string) => screen.getByRole("button", { name: new RegExp(title) });
    expect(row("Weekly news summary").textContent).toBe("Weekly news summaryWrites the NEWS of a companyv3Public");
    expect(row("Deploy notes").textContent).toBe("Deploy notesNotes of a deployv2Private");
    expect(row("Budget").textContent).toBe("BudgetChecks a budget against the invoicesPrivate");
    expect(within(row("Weekly news summary")).getByText("Public").className).toBe("pill good");
  });

  it.each([
    ["", ["Budget", "Deploy notes", "Weekly news summary"]],
    ["deploy", ["Deploy notes"]],
    ["  NEWS ", ["Weekly news summary"]],
    ["invoice", ["Budget"]],
    ["e", ["Budget", "Deploy notes", "Weekly news summary"]],
  ])("the search %j keeps the skills whose handle or description holds it", async (typed, titles) => {
    section(linked());
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search skills" }), { target: { value: typed } });
    expect(rowTitles()).toEqual(titles);
    expect(screen.getByText("3 skills in Acme")).toBeTruthy();
  });

  it("says so when the search matches nothing, quoting it as typed", async () => {
    section(linked());
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search skills" }), { target: { value: " Zzz" } });
    const list = screen.getByRole("list", { name: "Skills" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["No skill matches “ Zzz”."]);
  });

  it.each([
    [[SKILLS[0]], "1 skill in Acme"],
    [{ skills: SKILLS }, "3 skills in Acme"],
  ])("counts the organisation's skills", async (answer, count) => {
    const f = linked();
    f.answers["kobSkills"] = () => answer;
    section(f);
    expect(await screen.findByText(count)).toBeTruthy();
  });

  it("shows the empty card naming an organisation with no published skill", async () => {
    const f = linked();
    f.answers["kobSkills"] = () => [];
    section(f);
    expect(
      await screen.findByText(
        "Acme has no skills yet. Ask for one in the chat, for example: “create a skill that writes a weekly news summary about a company”. Larkspur shows you the draft and publishes it after your yes.",
      ),
    ).toBeTruthy();
    expect(screen.getByText("0 skills in Acme")).toBeTruthy();
    expect(screen.queryByRole("list", { name: "Skills" })).toBeNull();
  });

  it("refreshes: busy while it runs, a failure keeps the list, a later success clears the failure", async () => {
    const f = linked();
    section(f);
    await screen.findByText("3 skills in Acme");
    const again = deferred<unknown>();
    f.answers["kobSkills"] = () => again.promise;
    const refresh = orgRefresh();
    fireEvent.click(refresh);
    expect([refresh.getAttribute("title"), refresh.getAttribute("aria-busy"), refresh.className, (refresh as HTMLButtonElement).disabled]).toEqual([
      "Loading…",
      "true",
      "icon-button refreshing",
      true,
    ]);
    await act(async () => again.reject({ message: "http 500: oops", status: 500, detail: null }));
    expect(screen.getByRole("alert").textContent).toBe("http 500: oops");
    expect(rowTitles()).toEqual(["Budget", "Deploy notes", "Weekly news summary"]);
    expect([refresh.getAttribute("title"), (refresh as HTMLButtonElement).disabled]).toEqual(["Refresh", false]);

    f.answers["kobSkills"] = () => [SKILLS[1]];
    fireEvent.click(refresh);
    await waitFor(() => expect(screen.getByText("1 skill in Acme")).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(f.called("kobSkills")).toHaveLength(3);
  });

  it("keeps the search field and Refresh after a first read that failed, so it can be tried again", async () => {
    const f = linked();
    f.answers["kobSkills"] = () => Promise.reject({ message: "unreachable: no route", status: null, detail: null });
    section(f);
    expect((await screen.findByRole("alert")).textContent).toBe("unreachable: no route");
    expect(screen.queryByText("Loading the skills of Acme…")).toBeNull();
    f.answers["kobSkills"] = () => SKILLS;
    fireEvent.click(orgRefresh());
    expect(await screen.findByText("3 skills in Acme")).toBeTruthy();
  });
});

describe("a skill's detail", () => {
  it("opens under its row through the Hub, one at a time, and closes on a second click", async () => {
    const f = linked();
    const detail = deferred<unknown>();
    f.answers["kobSkill"] = () => detail.promise;
    section(f);
    const deploy = await screen.findByRole("button", { name: /Deploy notes/ });
    fireEvent.click(deploy);
    expect(deploy.getAttribute("aria-expanded")).toBe("true");
    expect(within(deploy.closest("li")!).getByRole("status").textContent).toBe("Opening the skill…");
    expect(f.called("kobSkill")).toEqual([["deploy-notes"]]);
    await act(async () => detail.resolve({ handle: "deploy-notes", content: DEPLOY_MD, files: ["SKILL.md", "scripts/run.py", "templates/a.md"] }));

    const item = deploy.closest("li")!;
    expect(within(item).getByText("deploy-notes").tagName).toBe("CODE");
    expect(within(item).getByRole("heading", { name: "Deploy notes" })).toBeTruthy();
    expect(within(item).getByText("changed").tagName).toBe("STRONG");
    expect(item.textContent).not.toContain("description:");
    expect(within(item).getByText(/^Also carries:/).textContent).toBe("Also carries: scripts/run.py, templates/a.md");
    expect(within(item).getByText("scripts/run.py").tagName).toBe("CODE");

    f.answers["kobSkill"] = (h) => ({ handle: h, content: "", files: ["SKILL.md"] });
    fireEvent.click(screen.getByRole("button", { name: /Budget/ }));
    expect(await screen.findByText("This skill has no SKILL.md.")).toBeTruthy();
    expect(deploy.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("heading", { name: "Deploy notes" })).toBeNull();
    expect(screen.queryByText(/^Also carries:/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Budget/ }));
    expect(screen.queryByText("This skill has no SKILL.md.")).toBeNull();
  });

  it("shows a failed read's text in place of the detail", async () => {
    const f = linked();
    f.answers["kobSkill"] = () => Promise.reject({ message: "not_found: https://hub.test/kob/skills/budget", status: 404, detail: null });
    section(f);
    fireEvent.click(await screen.findByRole("button", { name: /Budget/ }));
    expect((await screen.findByRole("alert")).textContent).toBe("not_found: https://hub.test/kob/skills/budget");
  });

  it("hands a link in the skill's text to the system's opener", async () => {
    const f = linked();
    f.answers["kobSkill"] = () => ({ handle: "budget", content: "See [the guide](https://docs.example/budget).", files: [] });
    section(f);
    fireEvent.click(await screen.findByRole("button", { name: /Budget/ }));
    fireEvent.click(await screen.findByRole("link", { name: "the guide" }));
    await waitFor(() => expect(f.called("openUrl")).toEqual([["https://docs.example/budget"]]));
  });
});
