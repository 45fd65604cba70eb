// Window tests of the settings screen, the Activity panel, the workspace panel and the agent's cards:
// the real program under Xvfb, driven through WebKitWebDriver, against the stand-in Hub.
//   node panels.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR [--shots DIR]
// With --shots, a screenshot of each view is kept for a look.

import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialogs,
  buttonNamed,
  callOk,
  checkRunner,
  equal,
  newProfile,
  options,
  outputFolder,
  poller,
  removeProfile,
  replyEnded,
  screenshotKeeper,
  sendMessage,
  signInWithToken,
  sleep,
  startHub,
  startSession,
  webdriver,
} from "../support/window_harness.mjs";

const { By, Key } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const shots = opt("shots", "");
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-panels-e2e-");
const project = join(root, "project");
const projects = join(root, "projects");
mkdirSync(join(project, "src"), { recursive: true });
mkdirSync(projects, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n");
writeFileSync(join(project, "src", "main.py"), "print('hi')\n");
const note = join(project, "devhub-note.md");
const original = "original note\n";
writeFileSync(note, original);

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
const invoke = (cmd, args) => callOk(session.driver, cmd, args);
const textOf = (css) => js(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, css);
const replies = () => js(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({
  status: [...m.classList].find((c) => c !== "msg" && c !== "assistant"),
  text: m.textContent,
}))`);
let replyCount = 0;
async function turn(text) {
  await sendMessage(session.driver, text);
  replyCount += 1;
}
const replyDone = () => replyEnded(waitFor, replies, replyCount);
const dialogs = () => js(`return window.__dialogs`);
const shot = screenshotKeeper(shots, () => session.driver);

// The program of this test's profile and what runs under it, from /proc.
const procEntries = () => readdirSync("/proc").filter((n) => /^\d+$/.test(n));
const readProc = (pid, file) => {
  try {
    return readFileSync(`/proc/${pid}/${file}`, "utf8");
  } catch {
    return "";
  }
};
function programPid() {
  const mine = `LARKSPUR_HOME=${env.LARKSPUR_HOME}`;
  const found = procEntries().find((pid) => readProc(pid, "environ").split("\0").includes(mine) && readProc(pid, "cmdline").split("\0").includes("--automation"));
  if (!found) throw new Error("the program's process is not found");
  return found;
}
function processesOf(parent) {
  return procEntries()
    .map((pid) => {
      const stat = readProc(pid, "stat");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      return { pid, state: rest[0], ppid: rest[1], name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) };
    })
    .filter((p) => p.ppid === parent);
}
const commandsWith = (line) =>
  procEntries().filter((pid) => readProc(pid, "cmdline").split("\0").join(" ").trim() === line && readProc(pid, "environ").includes(`LARKSPUR_HOME=${env.LARKSPUR_HOME}`));

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
const fromHub = async (path) => (await fetch(hub.url + path, { headers: { Authorization: "Bearer devhub-test-token" } })).json();
const asked = async (pattern) => (await hub.requests()).filter((r) => pattern.test(`${r.method} ${r.path}`));

async function openSettings(section) {
  await button("Settings").click();
  const nav = await waitFor(() => session.driver.findElement(By.css("nav[aria-label='Settings sections']")), "the settings");
  if (section) await nav.findElement(By.xpath(`.//button[normalize-space(.)=${JSON.stringify(section)}]`)).click();
}
const field = (label) => session.driver.findElement(By.xpath(`//label[span=${JSON.stringify(label)}]/input | //label[.=${JSON.stringify(label)}]/following-sibling::*[1]`));

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await answerDialogs(session.driver, { message: "Yes", open: projects });
  });

  await check("the account pane shows the user, signs another device out and shows the policy", async () => {
    await openSettings();
    await waitFor(async () => (await textOf("[aria-label='Larkspur account'] > p"))[0] === "Signed in to Larkspur as Dev User (dev@devhub.test).", "the account line");
    await (await waitFor(() => button("Sign out Old laptop"), "the other device")).click();
    await waitFor(async () => !(await textOf("[aria-labelledby=devices-title] li")).some((t) => t.includes("Old laptop")), "the device gone");
    equal((await dialogs()).map((d) => d.args.message), ['Sign out "Old laptop"? It will need to sign in again.'], "the question");
    equal((await fromHub("/auth/devices")).map((d) => d.label), ["this computer"], "the Hub's devices");
    await waitFor(async () => (await textOf("[aria-labelledby=policy-title] dd")).includes("workspace"), "the policy card");
    await shot("settings-account");
  });

  await check("an assistant is created, edited and deleted", async () => {
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[.='Assistants']")).click();
    await (await waitFor(() => button("New assistant"), "the assistants")).click();
    await field("Name").sendKeys("Reporter");
    await field("Instructions").sendKeys("Use sk-123 to read the API");
    await field("Conversation starters (one per line, up to 4)").sendKeys("Weekly numbers");
    await button("Save").click();
    await waitFor(async () => (await textOf("form[aria-label='New assistant'] [role=alert]"))[0] === "the instructions hold a credential", "the Hub's refusal");
    const instructions = await field("Instructions");
    await instructions.clear();
    await instructions.sendKeys("Short weekly reports.");
    await button("Save").click();
    await waitFor(async () => (await textOf("ul[aria-label='Your assistants'] li"))[0] === "·ReporterPersonal", "the new assistant");
    const [created] = (await fromHub("/assistants")).assistants;
    equal([created.name, created.instructions, created.starters, created.tier, created.apps], ["Reporter", "Short weekly reports.", ["Weekly numbers"], null, null], "the Hub's record");

    await button("Edit Reporter").click();
    await field("Description").sendKeys("Weekly numbers");
    await shot("settings-assistant-form");
    await button("Save").click();
    await waitFor(async () => (await textOf("ul[aria-label='Your assistants'] li"))[0] === "·ReporterPersonal · Weekly numbers", "the edited assistant");
    equal((await fromHub("/assistants")).assistants[0].description, "Weekly numbers", "the Hub's description");

    await button("Delete Reporter").click();
    await waitFor(async () => (await textOf(".settings-pane .pane-card"))[0] === "No assistants yet.", "no assistants");
    equal((await fromHub("/assistants")).assistants, [], "the Hub's list");
    equal((await dialogs()).at(-1).args.message, 'Delete the assistant "Reporter"? Chats started with it keep going.', "the question");
  });

  await check("the memory pane forgets an item", async () => {
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[.='Memory']")).click();
    await (await waitFor(() => button("Forget: Works on the Acme account"), "the memory")).click();
    await waitFor(async () => (await textOf("ul[aria-label='What Larkspur knows about you'] li")).length === 1, "one item left");
    equal((await fromHub("/memory")).map((m) => m.id), ["m-2"], "the Hub's memory");
  });

  await check("the files pane saves its switch and the projects folder", async () => {
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[.='Files']")).click();
    const save = await waitFor(() => session.driver.findElement(By.css("input[aria-label='Save the files Larkspur creates']")), "the switch");
    const before = (await invoke("workspace_info", {})).auto_save;
    await save.click();
    await waitFor(async () => (await invoke("workspace_info", {})).auto_save === !before, "the saved switch");
    await button("Change the projects folder").click();
    await waitFor(async () => (await invoke("projects_dir_get", {})) === projects, "the saved projects folder");
    await waitFor(async () => (await textOf("[aria-label='Projects folder'] .muted"))[0]?.startsWith(`${projects}: where`), "the shown projects folder");
    await shot("settings-files");
  });

  await check("Advanced saves the Hub and token and closes the settings; Escape closes them too", async () => {
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[.='Advanced']")).click();
    const healthBefore = (await asked(/^GET \/health$/)).length;
    await session.driver.findElement(By.xpath("//label[.='Token']/following-sibling::input[1]")).sendKeys("devhub-test-token");
    await button("Save").click();
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the chat again");
    if ((await asked(/^GET \/health$/)).length <= healthBefore) throw new Error("the Hub was not checked");
    await openSettings("Memory");
    await session.driver.findElement(By.css("body")).sendKeys(Key.ESCAPE);
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the chat after Escape");
  });

  await check("the activity list filters by two categories in one query and pages with Older", async () => {
    await button("Activity").click();
    const items = () => textOf("[data-testid=activity-item] .activity-title");
    await waitFor(async () => (await items()).length === 10, "the first page");
    await button("Writes").click();
    await button("Sends").click();
    await waitFor(async () => (await items()).join("|") === "Record 1 (write)|Record 2 (send)|Record 10 (write)|Record 11 (send)|Record 19 (write)|Record 20 (send)", "the chosen categories");
    if ((await asked(/^GET \/activity\?category=write%2Csend$/)).length !== 1) throw new Error("the two categories were not asked for in one query");
    await button("Writes").click();
    await button("Sends").click();
    await waitFor(async () => (await items()).length === 10, "every category again");
    await button("Older").click();
    await waitFor(async () => (await items()).length === 20, "the second page");
    await button("Older").click();
    await waitFor(async () => (await items()).length === 25, "the last page");
    equal((await textOf("aside[aria-label=Activity] .link-button")).filter((t) => t === "Older"), [], "no more Older");
    await shot("activity");
  });

  await check("Stop everything shows the Stop all banner, and Resume lifts it", async () => {
    await button("Stop everything").click();
    await waitFor(async () => (await textOf("[role=alert][aria-label='Stop all'] span"))[0]?.startsWith("Stop all is on — schedules paused, no write runs: yours (since "), "the banner");
    equal((await fromHub("/stop")).stopped, true, "the Hub's stop");
    await shot("stop-all");
    await session.driver.findElement(By.xpath("//div[@aria-label='Stop all']/button[.='Resume']")).click();
    await waitFor(async () => (await textOf("[role=alert][aria-label='Stop all']")).length === 0, "the banner gone");
    equal((await fromHub("/stop")).stopped, false, "the Hub's stop lifted");
    await button("Close activity").click();
  });

  await check("the workspace panel opens a folder and shows its tree", async () => {
    await answerDialogs(session.driver, { message: "Yes", open: project });
    await button("Open a folder").click();
    await button("Open a folder…").click();
    const tree = await waitFor(() => session.driver.findElement(By.css("[role=tree][aria-label='Files in project']")), "the tree");
    await waitFor(async () => (await textOf("[role=tree] [role=treeitem]")).join("|") === "README.md|devhub-note.md|src", "the folder's entries");
    await tree.findElement(By.xpath(".//button[@title='src']")).click();
    await waitFor(async () => (await textOf("[role=tree] [role=treeitem]")).join("|") === "README.md|devhub-note.md|src|main.py", "the open folder row");
    await shot("workspace-tree");
  });

  await check("a change's diff shows and its undo restores the file on disk", async () => {
    await turn("please write a note");
    await (await waitFor(() => button("Allow once"), "the write's card")).click();
    await replyDone();
    equal(readFileSync(note, "utf8"), "# A note from the stand-in Hub\n", "the written note");
    await (await waitFor(() => session.driver.findElement(By.xpath("//button[@role='tab'][normalize-space(.)='Changes 1']")), "the changes tab")).click();
    await (await waitFor(() => session.driver.findElement(By.css("button.change-name[title='devhub-note.md']")), "the change")).click();
    await waitFor(async () => {
      const lines = await js(`return [...document.querySelectorAll("pre.change-diff > span")].map((s) => [s.className, s.textContent])`);
      return lines.some(([c, t]) => c === "del" && t === "-original note\n") && lines.some(([c, t]) => c === "add" && t === "+# A note from the stand-in Hub\n");
    }, "the diff's lines");
    await shot("workspace-diff");
    await button("Undo devhub-note.md").click();
    await waitFor(() => readFileSync(note, "utf8") === original, "the note as it was");
    await waitFor(async () => (await textOf(".workspace-changes .muted"))[0] === "No changes by Larkspur in this chat.", "no changes left");
  });

  await check("a background command's output shows in the chat, and the panel stops it", async () => {
    await turn("run the server in the background");
    await (await waitFor(() => button("Allow once"), "the command's card")).click();
    const reply = await replyDone();
    const started = (await hub.answers()).filter((a) => a.kind === "cmd.start").at(-1);
    if (!started?.ok || !String(started.value?.output).startsWith("devhub-background-started")) throw new Error(`the command's answer: ${JSON.stringify(started)}`);
    if (!reply.text.includes("it printed devhub-background-started")) throw new Error(`the command's output is not in the reply: ${reply.text}`);
    const section = "section[aria-label='Background commands'] .change-row";
    await waitFor(async () => (await textOf(section))[0] === "echo devhub-background-started; exec sleep 600 runningStop", "the running command");
    await shot("workspace-background");
    const startRow = async () => (await js(`return [...document.querySelectorAll(".client-call")]
      .filter((r) => r.querySelector(".client-call-label")?.textContent.startsWith("Start "))
      .map((r) => r.querySelector(".client-call-summary")?.textContent)`)).at(-1);
    const id = started.value.id;
    equal(await startRow(), `${id} running`, "the chat's row before the stop");
    await button("Stop echo devhub-background-started; exec sleep 600").click();
    // A stop the user asked for read "ended · exit 1" in the panel and "running" in the chat, and
    // its process stayed defunct under the program until the program quit.
    await waitFor(async () => (await textOf(section))[0] === "echo devhub-background-started; exec sleep 600 stopped", "the stopped command");
    await waitFor(async () => (await startRow()) === `${id} stopped`, "the chat's row stopped");
    const listed = await invoke("background_list", {});
    equal(listed.map((c) => [c.running, c.stopped, c.exit_code]), [[false, true, 1]], "the native side's record");
    const program = programPid();
    await waitFor(() => processesOf(program).every((p) => p.state !== "Z"), "no defunct child of the program", 5000).catch(() => {
      throw new Error(`defunct children of the program: ${JSON.stringify(processesOf(program).filter((p) => p.state === "Z"))}`);
    });
    equal(commandsWith("sleep 600"), [], "the command's processes left");
  });

  await check("the workspace panel exports the folder as a zip where the user chose", async () => {
    const exports = join(root, "exports");
    mkdirSync(exports, { recursive: true });
    const zip = join(exports, "project-copy.zip");
    await answerDialogs(session.driver, { message: "Yes", open: project, save: zip });
    const control = await waitFor(() => session.driver.findElement(By.css(".workspace-panel .workspace-zip")), "the export control");
    await control.findElement(By.xpath(".//label[normalize-space(.)='with git history']/input")).click();
    await control.findElement(By.xpath(".//button[.='Export .zip…']")).click();
    const status = await waitFor(async () => (await textOf(".workspace-zip [role=status]"))[0], "the saved line");
    if (!/^Saved project-copy\.zip: \d+ files?, with a DEPLOY\.md(; left out [^.]+)?\.$/.test(status)) throw new Error(`the saved line: ${status}`);
    if (!existsSync(zip) || readFileSync(zip).subarray(0, 2).toString() !== "PK") throw new Error(`no zip at ${zip}`);
    const asked = (await dialogs()).filter((d) => d.kind === "save").at(-1);
    equal([asked.args.defaultPath, asked.args.filters], ["project.zip", [{ name: "Zip", extensions: ["zip"] }]], "the save dialog's proposal");
    await js(`document.querySelector(".workspace-panel .workspace-zip").scrollIntoView({ block: "center" })`);
    for (const width of [1100, 860]) {
      await session.driver.manage().window().setRect({ width, height: 800 });
      await sleep(300);
      await shot(`workspace-export-${width}`);
    }
  });

  await check("a reply with a chart and a table draws both", async () => {
    await button("Hide workspace").click();
    await turn("show me a chart of the quarters");
    await replyDone();
    const drawn = await waitFor(async () => {
      const d = await js(`const m = [...document.querySelectorAll(".msg.assistant")].at(-1);
        return {
          caption: m.querySelector("figure.ui-chart figcaption")?.textContent,
          bars: m.querySelectorAll("figure.ui-chart rect.ui-bar").length,
          legend: [...m.querySelectorAll("figure.ui-chart .ui-legend-item")].map((l) => l.textContent),
          ticks: [...m.querySelectorAll("figure.ui-chart text.ui-tick:not(.ui-label)")].map((t) => t.textContent),
          rows: [...m.querySelectorAll("figure.ui-table tbody tr")].map((r) => [...r.cells].map((c) => c.textContent)),
          numeric: [...m.querySelectorAll("figure.ui-table th")].map((th) => th.className),
          width: m.querySelector("figure.ui-chart svg")?.getBoundingClientRect().width ?? 0,
        };`);
      return d.bars > 0 && d.rows.length > 0 ? d : undefined;
    }, "the chart and the table");
    equal([drawn.caption, drawn.bars, drawn.legend], ["Revenue by quarter", 7, ["2025", "2026"]], "the chart");
    equal(drawn.ticks, ["€ 0 k", "€ 50 k", "€ 100 k", "€ 150 k", "€ 200 k"], "the value axis");
    equal(drawn.rows, [["Q1", "120", "140"], ["Q2", "135.5", "151"], ["Q3", "160", "–"], ["Q4", "172", "190.25"]], "the table");
    equal(drawn.numeric, ["", "num", "num"], "the numeric columns");
    if (drawn.width < 400) throw new Error(`the chart is ${drawn.width} px wide`);
    await js(`[...document.querySelectorAll("figure.ui-chart")].at(-1).scrollIntoView({ block: "center" })`);
    await shot("chart-and-table");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all panel window checks passed");
