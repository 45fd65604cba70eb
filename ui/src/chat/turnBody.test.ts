import {
  buildTurnBody,
  canonicalJson,
  instructionsExtras,
  invokedHandle,
  localExtras,
  localSkillSummaries,
  needsResend,
  SentHashes,
  sha256Hex,
} from "./turnBody";

const ws = { id: "w1", label: "site" };
const instr = { path: "/p/AGENTS.md", text: "Be brief.", cut: false };

describe("turn body", () => {
  it("puts members in the documented order and leaves out what does not apply", () => {
    const body = buildTurnBody({
      text: "hi",
      fileId: "f1",
      retry: true,
      workspace: ["a.txt"],
      reply: "confirm",
      timeZone: "Europe/Lisbon",
      openWorkspace: ws,
      plan: true,
      extras: {
        approve_items: [0, 2],
        tier: "strong",
        permissions: { mode: "ask", sandbox: false },
        known_workspaces: ["site"],
        project_instructions: { path: "p", sha256: "d", cut: false },
      },
    });
    expect(Object.keys(body)).toEqual([
      "text",
      "project_instructions",
      "known_workspaces",
      "permissions",
      "tier",
      "plan",
      "open_workspace",
      "file_id",
      "workspace",
      "retry",
      "reply",
      "approve_items",
      "time_zone",
    ]);
  });

  it.each([
    ["auto tier, empty workspace list, cancel reply", { tier: "auto", approve_items: [1] }, "cancel", []],
    ["confirm without a partial choice", { tier: "auto" }, "confirm", null],
  ])("omits tier, workspace and approve_items: %s", (_n, extras, reply, workspace) => {
    const body = buildTurnBody({ text: "x", reply, workspace, extras });
    expect(body).not.toHaveProperty("tier");
    expect(body).not.toHaveProperty("workspace");
    expect(body).not.toHaveProperty("approve_items");
    expect(body.reply).toBe(reply);
  });
});

describe("instructions extras", () => {
  it("sends the full text once, then only the digest, and the full form as the resend", async () => {
    const sent = new SentHashes();
    const first = await instructionsExtras(sent, instr, []);
    expect(first.extras.project_instructions).toEqual({
      path: instr.path,
      sha256: await sha256Hex(instr.text),
      cut: false,
      text: instr.text,
    });
    expect(first.resend).toEqual({});
    const second = await instructionsExtras(sent, instr, []);
    expect(second.extras.project_instructions).not.toHaveProperty("text");
    expect(second.resend.project_instructions?.text).toBe(instr.text);
  });

  it("keeps the first 12 distinct labels and sends no instructions when blank", async () => {
    const recent = Array.from({ length: 15 }, (_, i) => ({ label: i === 3 ? "w1" : `w${i}` }));
    const r = await instructionsExtras(new SentHashes(), { ...instr, text: " \n\t" }, recent);
    expect(r.extras).toEqual({
      known_workspaces: ["w0", "w1", "w2", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"],
    });
  });
});

describe("local extras", () => {
  const skill = (i: number, source: string, description = "d") => ({
    handle: `s${i}`,
    source,
    origin: i % 2 ? "claude" : "other",
    description,
    model_invocable: true,
    user_invocable: false,
    sha256: `h${i}`,
    scripts: Array.from({ length: 25 }, (_, j) => `x${j}.sh`),
  });

  it("orders project skills first, caps at 64 and cuts long descriptions by code point", () => {
    const skills = [
      ...Array.from({ length: 40 }, (_, i) => skill(i, "user")),
      ...Array.from({ length: 30 }, (_, i) => skill(100 + i, "project")),
      { ...skill(999, "org") },
      { ...skill(998, "user"), sha256: "" },
    ];
    const items = localSkillSummaries(skills);
    expect(items).toHaveLength(64);
    expect(items[0]?.source).toBe("project");
    expect(items[30]?.source).toBe("user");
    expect(items[0]?.scripts).toHaveLength(20);
    expect(items[1]?.origin).toBe("claude");
    expect(items[0]?.origin).toBe("larkspur");

    const [long, exact, emoji] = localSkillSummaries([
      skill(1, "user", "a".repeat(301)),
      skill(2, "user", "b".repeat(300)),
      skill(3, "user", "😀".repeat(301)),
    ]);
    expect(long?.description).toBe("a".repeat(299) + "…");
    expect(exact?.description).toBe("b".repeat(300));
    expect(Array.from(emoji?.description ?? "")).toHaveLength(300);
  });

  it("drops skills from the end while the list's JSON is longer than 24,000 characters", () => {
    const skills = Array.from({ length: 60 }, (_, i) => skill(i, "user", "z".repeat(290)));
    const items = localSkillSummaries(skills);
    expect(items.length).toBeLessThan(60);
    expect(canonicalJson(items).length).toBeLessThanOrEqual(24_000);
    const oneMore = localSkillSummaries(skills.slice(items.length, items.length + 1));
    expect(canonicalJson([...items, ...oneMore]).length).toBeGreaterThan(24_000);
  });

  it("sends nothing unless the Hub runs local skills and the configuration is known", async () => {
    const config = { settings: { user_instructions: { text: "Me", cut: false } }, skills: [] };
    expect(await localExtras(new SentHashes(), false, config, null)).toEqual({ extras: {}, resend: {} });
    expect(await localExtras(new SentHashes(), true, null, null)).toEqual({ extras: {}, resend: {} });
  });

  it("sends user instructions, skills and the invoked skill in full once, then by digest", async () => {
    const sent = new SentHashes();
    const config = { settings: { user_instructions: { text: "Me", cut: true } }, skills: [skill(1, "project")] };
    const skillText = { handle: "s1", source: "project", text: "Do it", cut: false, files: ["a.py"] };
    const one = await localExtras(sent, true, config, skillText);
    expect(one.extras.user_instructions).toEqual({ sha256: await sha256Hex("Me"), cut: true, text: "Me" });
    expect(one.extras.local_skills?.items).toHaveLength(1);
    expect(one.extras.invoked_skill?.text).toBe("Do it");
    const two = await localExtras(sent, true, config, skillText);
    expect(two.extras.user_instructions).not.toHaveProperty("text");
    expect(two.extras.local_skills).toEqual({ sha256: one.extras.local_skills?.sha256 });
    expect(two.extras.invoked_skill).not.toHaveProperty("text");
    expect(two.resend).toEqual(one.extras);
  });
});

describe("helpers", () => {
  it("writes canonical JSON with sorted keys and no white space", () => {
    expect(canonicalJson({ b: [1, { d: "x", c: null }], a: true, é: 1, Z: 2 })).toBe(
      '{"Z":2,"a":true,"b":[1,{"c":null,"d":"x"}],"é":1}',
    );
  });

  it.each([
    ["project_instructions_unknown", true],
    ["skill_text_unknown: hash abc", true],
    ["local_skills_unknown_extra", false],
    ["user_instructions_unknownx", false],
    ["rejected: project_instructions_unknown", false],
    ["http 500: oops", false],
  ])("needsResend(%s) is %s", (t, want) => {
    expect(needsResend(t)).toBe(want);
  });

  it.each([
    ["/Deploy now", "deploy"],
    ["  /review", "review"],
    ["/9lives", undefined],
    ["/x_y", undefined],
    ["hello /deploy", undefined],
  ])("invokedHandle(%s)", (t, want) => {
    expect(invokedHandle(t)).toBe(want);
  });
});
