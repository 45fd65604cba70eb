// Window tests of skills and the local configuration: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub. A project folder brings skills (one of them broken), the
// Larkspur folder holds one of the user's; the chat opens the folder with /workspace, the slash menu
// lists the skills, an invoked skill travels with the turn, the notices are answered from the window,
// the organisation's policy caps a chat natively, and a skill is proposed to the Hub.
//   node skills.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, call, checkRunner, equal, newProfile, options, outputFolder, poller, removeProfile, screenshotKeeper, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By, Key } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-skills-e2e-");
const skill = (dir, name, description) => {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "SKILL.md"), `---\nname: ${name}\ndescription: ${description}\n---\n# ${name}\n\nFollow the steps.\n`);
};
const project = join(root, "project");
skill(join(project, ".larkspur", "skills", "deploy-notes"), "deploy-notes", "Writes the notes of a deploy");
skill(join(project, ".larkspur", "skills", "broken"), "other", "Its name is not its folder's");
writeFileSync(join(project, ".larkspur", "skills", "deploy-notes", ".env"), "TOKEN=never-leaves\n");
skill(join(env.LARKSPUR_HOME, "skills", "weekly-report"), "weekly-report", "A weekly report");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
const me = (extra) => fetch(hub.url + "/_devhub/me", { method: "POST", body: JSON.stringify(extra) });
await me({ skills: { local: true, sources: ["project", "user", "org"] }, permission_modes: ["ask", "accept_edits", "workspace", "free"] });

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const invoke = (cmd, args) => call(session.driver, cmd, args);
const box = () => session.driver.findElement(By.css("textarea[aria-label=Message]"));
const typeInBox = async (text) => {
  const b = await box();
  await b.clear();
  await b.sendKeys(text);
};
const menu = () => js(`return [...document.querySelectorAll(".skill-menu [role=option] .slash-name")].map((o) => o.textContent)`);
const notices = () => js(`return [...document.querySelectorAll(".local-notice")].map((n) => n.dataset.kind)`);
const shot = screenshotKeeper(out, () => session.driver);
const turnBodies = async () =>
  (await hub.requests()).filter((r) => r.method === "POST" && /\/sessions\/[^/]+\/turns$/.test(r.path)).map((r) => r.body);
const recentFolder = async () => (await invoke("workspaces_recent", {})).value.find((r) => r.path === project || r.label === "project");
const localFile = join(project, ".larkspur", "settings.local.json");
const command = async (text) => {
  await typeInBox(text);
  await (await box()).sendKeys(Key.ENTER);
};
const chip = () => js(`return document.querySelector("[aria-label='Workspace: project']") !== null`);
// Closing and opening the folder again reads its local configuration afresh, as a user would.
const reopen = async () => {
  await command("/workspace off");
  await waitFor(async () => !(await chip()), "the folder closed");
  await command(`/workspace ${project}`);
  await waitFor(() => chip(), "the folder open again");
};

try {
  session = await session_start();

  await check("signs in and opens the folder with /workspace", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await typeInBox(`/workspace ${project}`);
    await (await box()).sendKeys(Key.ENTER);
    await waitFor(() => buttonNamed(session.driver, "Workspace: project"), "the folder chip");
  });

  await check("the new project skill is noticed and answered OK", async () => {
    await waitFor(async () => (await notices()).includes("new_project_skills"), "the project skills notice");
    const text = await session.driver.findElement(By.css(".local-notice[data-kind=new_project_skills] p")).getText();
    if (!text.startsWith("This folder brings 1 skill: /deploy-notes (from .larkspur/skills).")) throw new Error(text);
    await shot("notice-new-skills");
    await buttonNamed(session.driver, "OK").click();
    await waitFor(async () => !(await notices()).includes("new_project_skills"), "the notice gone");
  });

  await check("the slash menu lists the commands and the local skills", async () => {
    await typeInBox("/");
    await waitFor(async () => (await menu()).includes("/deploy-notes"), "the project skill in the menu");
    const items = await menu();
    equal(items.slice(0, 3), ["/new", "/open", "/files"], "the first commands");
    if (!items.includes("/weekly-report")) throw new Error(`menu: ${items}`);
    await typeInBox("/dep");
    await waitFor(async () => JSON.stringify(await menu()) === JSON.stringify(["/deploy-notes"]), "only the skill");
    await shot("slash-menu");
    await (await box()).sendKeys(Key.TAB);
    equal(await (await box()).getAttribute("value"), "/deploy-notes ", "the picked skill in the box");
  });

  await check("an invoked skill is sent with the turn, in full, and the list of local skills with it", async () => {
    await (await box()).sendKeys("ship it", Key.ENTER);
    const body = await waitFor(async () => (await turnBodies()).find((b) => b?.text === "/deploy-notes ship it"), "the turn at the Hub");
    equal(body.invoked_skill?.handle, "deploy-notes", "the invoked skill");
    equal(body.invoked_skill?.source, "project", "its source");
    if (!body.invoked_skill?.text?.includes("Follow the steps.")) throw new Error(`text: ${JSON.stringify(body.invoked_skill)}`);
    const items = body.local_skills?.items?.map((i) => i.handle) ?? [];
    equal(items, ["deploy-notes", "weekly-report"], "the local skills of the turn");
    if (JSON.stringify(body).includes("never-leaves")) throw new Error("a secret file went with the turn");
    await waitFor(() => js(`return document.querySelector(".send.stop") === null`), "the reply's end");
  });

  await check("a hand-edited local file is kept, then reset, from the window", async () => {
    const folder = await recentFolder();
    const set = await invoke("permissions_set_mode", { id: folder.id, mode: "workspace" });
    if (!set.ok) throw new Error(JSON.stringify(set.error));
    writeFileSync(localFile, JSON.stringify({ permissions: { mode: "accept_edits", allow: ["cmd.run: make *"] } }));
    await reopen();
    await waitFor(async () => (await notices()).includes("local_settings_changed"), "the changed-settings notice");
    await buttonNamed(session.driver, "Review").click();
    await waitFor(() => session.driver.findElement(By.css(".local-review")), "the review list");
    await shot("notice-local-changed");
    await buttonNamed(session.driver, "Keep them").click();
    await waitFor(async () => !(await notices()).includes("local_settings_changed"), "kept");
    const kept = await invoke("permissions_get", { id: folder.id, sessionId: "" });
    equal(kept.value.mode, "accept_edits", "the kept file's mode");

    writeFileSync(localFile, JSON.stringify({ permissions: { mode: "workspace" } }));
    await reopen();
    await waitFor(async () => (await notices()).includes("local_settings_changed"), "changed again");
    await buttonNamed(session.driver, "Reset").click();
    await waitFor(async () => !(await notices()).includes("local_settings_changed"), "reset");
    const after = JSON.parse(readFileSync(localFile, "utf8"));
    equal(after.permissions?.mode ?? null, null, "the permissions of the reset file");
  });

  await check("a project's rules wait until accepted", async () => {
    const folder = await recentFolder();
    writeFileSync(join(project, ".larkspur", "settings.json"), JSON.stringify({ permissions: { allow: ["cmd.run: make check"] } }));
    await reopen();
    await waitFor(async () => (await notices()).includes("project_rules_pending"), "the project rules notice");
    const before = await invoke("permissions_get", { id: folder.id, sessionId: "" });
    if ((before.value.rules ?? []).includes("cmd.run: make check")) throw new Error("the rule counted before its yes");
    await buttonNamed(session.driver, "Allow these").click();
    await waitFor(async () => !(await notices()).includes("project_rules_pending"), "accepted");
    const accepted = await invoke("permissions_get", { id: folder.id, sessionId: "" });
    if (!(accepted.value.rules ?? []).includes("cmd.run: make check")) throw new Error(JSON.stringify(accepted.value));
  });

  await check("the local skills pane shows a left-out skill with its reason, and a proposal reaches the Hub", async () => {
    await buttonNamed(session.driver, "Settings").click();
    await (await waitFor(() => session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[normalize-space(.)='Skills']")), "the Skills section")).click();
    const pane = await waitFor(() => session.driver.findElement(By.css("section[aria-label='Skills on this computer']")), "the pane");
    const leftOut = await waitFor(() => pane.findElement(By.css("ul[aria-label='Skills left out']")), "the left-out list");
    const text = await leftOut.getText();
    if (!text.includes("ws:.larkspur/skills/broken: its name doesn't match its folder")) throw new Error(text);
    await session.driver.executeScript("arguments[0].scrollIntoView()", pane);
    await shot("local-skills-pane");
    const row = await pane.findElement(By.xpath(".//li[.//b[.='/deploy-notes']]"));
    await row.findElement(By.xpath(".//button[.='Propose to organization…']")).click();
    await row.findElement(By.xpath(".//button[.='Propose']")).click();
    await waitFor(() => row.findElement(By.xpath(".//*[contains(., 'Proposed as /deploy-notes v1')]")), "the status line");
    const proposals = await (await fetch(hub.url + "/_devhub/proposals")).json();
    equal(proposals.length, 1, "proposals at the Hub");
    const parts = Object.fromEntries(proposals[0].parts.map((p) => [p.name, p]));
    equal([parts.archive?.filename, parts.archive?.content_type], ["deploy-notes.tar.gz", "application/gzip"], "the archive part");
    equal([parts.proposal?.filename, parts.proposal?.content_type], ["", ""], "the proposal part is plain text");
    const meta = Buffer.from(parts.proposal.content_hex, "hex").toString("utf8");
    equal(meta, JSON.stringify({ description: "Writes the notes of a deploy", handle: "deploy-notes", source: "project" }), "the proposal record");
    const archive = Buffer.from(parts.archive.content_hex, "hex");
    equal([...archive.subarray(0, 4)], [0x1f, 0x8b, 8, 0], "a gzip stream");
    const post = (await hub.requests()).find((r) => r.method === "POST" && r.path === "/skills/proposals");
    if (!post.content_type.startsWith("multipart/form-data; boundary=")) throw new Error(post.content_type);
    if (!post.authorized) throw new Error("the proposal went without the token");
    await buttonNamed(session.driver, "Close settings").click();
  });
  await check("an organisation that turns Fully free off caps the chat's verdict natively", async () => {
    const folder = await recentFolder();
    const run = () =>
      invoke("client_call", {
        workspaceId: folder.id, sessionId: "free-probe", kind: "cmd.run", args: { command: "echo capped" }, dest: null, consent: null,
        onOutput: { __larkspurChannel: 0 },
      });
    await invoke("permissions_set_free", { sessionId: "free-probe", on: true });
    const free = await run();
    equal([free.value?.ok, free.value?.value?.approval], [true, "free"], "the run in a Fully free chat");
    await me({ skills: { local: true, sources: ["project", "user", "org"] }, permission_modes: ["ask", "accept_edits", "workspace"] });
    await session.driver.navigate().refresh();
    await waitFor(() => box(), "the composer after the reload");
    const capped = await waitFor(async () => {
      const a = await run();
      return a.value?.error?.kind === "ask" ? a : undefined;
    }, "the capped verdict");
    equal(capped.value.error.kind, "ask", "the verdict once the organisation capped the chat");
  });

} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all skills window checks passed");

function session_start() {
  return startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
}
