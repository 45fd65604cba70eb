// Window tests of the archives: the real program under Xvfb, driven through WebKitWebDriver,
// against the stand-in Hub whose scripted agent exports the chat's folder when the message says
// "export". The native dialogs can't be driven, so the commands behind the workspace panel's export
// and import are called through the page's bridge, as the panel calls them once a dialog has answered.
//   node archive.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, pressBarControl, readReplies, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-archive-e2e-");
let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const replies = () => readReplies(session.driver);
const invoke = (cmd, args) => call(session.driver, cmd, args);
const screenshot = async (name) => writeFileSync(join(out, name), await session.driver.takeScreenshot(), "base64");

const project = join(root, "shop");
mkdirSync(join(project, "src"), { recursive: true });
writeFileSync(join(project, "README.md"), "# Shop\n");
writeFileSync(join(project, "src", "app.py"), "print('shop')\n");
writeFileSync(join(project, ".env"), "SECRET=never-leaves\n");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let replyCount = 0;
const hubFile = async (id) =>
  Buffer.from(await (await fetch(`${hub.url}/files/${id}/content`, { headers: { Authorization: "Bearer devhub-test-token" } })).arrayBuffer());

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in and opens the chat's folder", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await sendMessage(session.driver, "hello");
    replyCount += 1;
    await replyEnded(waitFor, replies, replyCount);
    await openFolderForChat(session.driver, hub.url, project, { folderName: "shop", chatTitle: "hello", waitFor });
    replyCount = (await replies()).length;
  });

  // The top bar had a zip menu of its own, a second export beside the workspace panel's.
  await check("the workspace panel offers the export and the import, and the top bar no zip control", async () => {
    equal((await session.driver.findElements(By.xpath("//header//*[@aria-label='Zip export and import']"))).length, 0, "a zip control in the top bar");
    await pressBarControl(session.driver, "Workspace: shop");
    const panel = await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Workspace]")), "the workspace panel");
    const control = await panel.findElement(By.css(".workspace-zip"));
    equal(await control.findElement(By.xpath(".//button[.='Export .zip…']")).isEnabled(), true, "export with a folder open");
    const git = await control.findElement(By.xpath(".//label[normalize-space(.)='with git history']/input"));
    await git.click();
    equal(await git.isSelected(), true, "the git switch");
    equal((await panel.findElements(By.xpath(".//button[.='Import .zip…']"))).length, 1, "the import");
    await screenshot("workspace-zip.png");
    await pressBarControl(session.driver, "Workspace: shop");
    await waitFor(async () => (await session.driver.findElements(By.css("aside[aria-label=Workspace]"))).length === 0, "the panel to close");
  });

  let exported;
  await check("the agent's export reaches the Hub as a zip, with the upload's progress", async () => {
    await sendMessage(session.driver, "please export the folder");
    replyCount += 1;
    const reply = await replyEnded(waitFor, replies, replyCount);
    if (!reply.text.includes("Exporting the folder: it worked (file-")) throw new Error(`reply: ${reply.text}`);
    const answer = (await hub.answers()).find((a) => a.kind === "workspace.export");
    equal([answer.ok, answer.value.name, answer.value.left_out.secrets], [true, "shop.zip", [".env"]], "the answer");
    exported = await hubFile(answer.value.file_id);
    equal(exported.subarray(0, 4).toString("hex"), "504b0304", "a zip at the Hub");
    if (exported.includes("never-leaves")) throw new Error("the secret went into the zip");
    await screenshot("agent-export.png");
  });

  await check("the exported zip opens again as a new folder", async () => {
    const zip = join(root, "from-hub.zip");
    writeFileSync(zip, exported);
    const dest = join(root, "Larkspur", "shop");
    const imported = await invoke("workspace_import_zip", { zipPath: zip, dest });
    if (!imported.ok) throw new Error(JSON.stringify(imported.error));
    equal([imported.value.files, imported.value.folder], [3, "shop"], "the import summary");
    equal(readFileSync(join(dest, "src", "app.py"), "utf8"), "print('shop')\n", "a file of the zip");
  });

  await check("the folder exports through the command to a zip that unzip accepts", async () => {
    const recent = await invoke("workspaces_recent", {});
    const folder = recent.value.find((r) => r.path.endsWith("/shop"));
    const path = join(root, "shop-export.zip");
    const saved = await invoke("workspace_export_zip", { workspaceId: folder.id, path, includeGit: false });
    if (!saved.ok) throw new Error(JSON.stringify(saved.error));
    equal(saved.value.name, "shop-export.zip", "the summary's name");
    if (!existsSync(path)) throw new Error("no zip");
    execFileSync("unzip", ["-tq", path]);
    const inside = await invoke("workspace_export_zip", { workspaceId: folder.id, path: join(project, "x.zip"), includeGit: false });
    equal(inside.error, "Save the zip outside the folder it packs.", "a zip inside the folder");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all archive window checks passed");
