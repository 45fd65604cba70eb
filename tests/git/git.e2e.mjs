// Window tests of the agent's git calls: the real program under Xvfb, driven through
// WebKitWebDriver, against the stand-in Hub whose scripted agent commits when the message says
// "commit" and pushes to origin when it says "push". The chat's folder is a git repository whose
// origin is a bare repository beside it.
//   node git.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, checkRunner, equal, newProfile, openFolderForChat, options, outputFolder, poller, readApprovalCards, readLastReplyCalls, readReplies, removeProfile, replyEnded, sendMessage, signInWithToken, startHub, startSession } from "../support/window_harness.mjs";

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-git-e2e-");
let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);

const replies = () => readReplies(session.driver);
const cards = () => readApprovalCards(session.driver);
const rows = () => readLastReplyCalls(session.driver);
const button = (name) => buttonNamed(session.driver, name);

const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8", env: { ...env, GIT_CONFIG_NOSYSTEM: "1" } }).trim();

// The repository, its first commit, and the bare repository it pushes to.
const project = join(root, "project");
const bare = join(root, "remote.git");
mkdirSync(project, { recursive: true });
git(root, "init", "-q", "--bare", "-b", "main", bare);
git(project, "init", "-q", "-b", "main");
git(project, "config", "user.name", "Window Test");
git(project, "config", "user.email", "window@example.com");
git(project, "remote", "add", "origin", bare);
writeFileSync(join(project, "README.md"), "# Project\n\nA repository for the window tests.\n");
writeFileSync(join(project, ".env"), "TOKEN=never-committed\n");
git(project, "add", "README.md");
git(project, "commit", "-q", "-m", "first");
git(project, "push", "-q", "origin", "main");
const remoteMain = () => git(bare, "rev-parse", "refs/heads/main");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let replyCount = 0;
async function turn(text) {
  await sendMessage(session.driver, text);
  replyCount += 1;
}
async function allowCard(label, answer) {
  const card = await waitFor(async () => (await cards()).find((c) => c.label === `Allow: ${label}`), `the card ${label}`);
  await button(answer).click();
  return card;
}

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in and opens the repository as the chat's folder", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
    await turn("hello");
    await replyEnded(waitFor, replies, replyCount);
    await openFolderForChat(session.driver, hub.url, project, { folderName: "project", chatTitle: "hello", waitFor });
    replyCount = (await replies()).length;
  });

  await check("the commit asks, the push asks with no rule to keep, and Allow once pushes", async () => {
    writeFileSync(join(project, "notes.md"), "First notes.\n");
    await turn("commit and push");
    const commitCard = await allowCard("Git commit", "Allow once");
    equal(commitCard.where, "Not sandboxed on this computer", "the commit card's line");
    const pushCard = await waitFor(async () => (await cards()).find((c) => c.label === "Allow: Git push to origin"), "the push card");
    equal(pushCard.buttons, ["Allow once", "Don't allow"], "the push card's buttons");
    await button("Allow once").click();
    const reply = await replyEnded(waitFor, replies, replyCount);
    if (!reply.text.includes("Committing: it worked") || !reply.text.includes("Pushing: it worked")) throw new Error(`reply: ${reply.text}`);
    const head = git(project, "rev-parse", "HEAD");
    equal(remoteMain(), head, "the bare repository's main");
    equal(git(project, "show", "--name-only", "--format=", "HEAD"), "notes.md", "the commit's files");
    const short = git(project, "rev-parse", "--short", "HEAD");
    const shown = await rows();
    equal(shown.slice(-2), [["Git commit", `${short} on main, 1 file`], ["Git push to origin", "main to origin, 1 commit"]], "the git rows");
    const answers = (await hub.answers()).filter((a) => a.kind === "git.push");
    equal(answers.map((a) => [a.ok, a.value?.remote, a.value?.commits]), [[true, "origin", 1]], "the push's answer at the Hub");
  });

  await check("Don't allow leaves the bare repository as it was", async () => {
    const before = remoteMain();
    writeFileSync(join(project, "notes.md"), "First notes.\nMore notes.\n");
    await turn("commit and push again");
    await allowCard("Git commit", "Allow once");
    await allowCard("Git push to origin", "Don't allow");
    const reply = await replyEnded(waitFor, replies, replyCount);
    if (!reply.text.includes("Pushing: it failed: the user didn't allow it")) throw new Error(`reply: ${reply.text}`);
    equal(remoteMain(), before, "the bare repository's main");
    if (git(project, "rev-parse", "HEAD") === before) throw new Error("the second commit was not made");
    const last = (await hub.answers()).filter((a) => a.kind === "git.push").at(-1);
    equal(last.error, { kind: "refused", message: "the user didn't allow it" }, "the refusal at the Hub");
    equal(git(project, "status", "--porcelain"), "?? .env", "the folder's status");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all git window checks passed");
