// Window test of the self-update: an installed release of the real program (0.3.24) signs in to
// the stand-in Hub, which offers a newer release (0.3.99) made by the release script and signed
// with the build's test key; Install shows its progress, the program switches to the new release,
// starts it and ends, and the new program's window comes back signed in.
//   node update.e2e.mjs --old BIN --new BIN --hub BIN --key PEM --make-release SCRIPT --driver BIN --out DIR

import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, checkRunner, newProfile, options, outputFolder, poller, removeProfile, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;
const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });
const { root, env } = newProfile("larkspur-update-e2e-");

// The installed release: <install>/versions/0.3.24/bin/larkspur, <install>/current pointing at it.
const install = join(root, "install");
const installProgram = (version, from, base) => {
  mkdirSync(join(base, "bin"), { recursive: true });
  copyFileSync(from, join(base, "bin", "larkspur"));
  chmodSync(join(base, "bin", "larkspur"), 0o755);
};
installProgram("0.3.24", opt("old"), join(install, "versions", "0.3.24"));
symlinkSync("versions/0.3.24", join(install, "current"));

// The newer release, as the release script makes it.
const tree = join(root, "tree");
installProgram("0.3.99", opt("new"), tree);
const releaseDir = join(root, "release");
execFileSync(opt("make-release"), ["--tree", tree, "--version", "0.3.99", "--key", opt("key"), "--out", releaseDir,
  "--notes", "A release made by the window test."], { stdio: ["ignore", "ignore", "inherit"] });

const hub = await startHub(opt("hub"), ["--release-dir", releaseDir]);
let session = await startSession({ driver: opt("driver"), binary: join(install, "current", "bin", "larkspur"), env });
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);

// The process, other than `except`, whose program is `file`.
function processOf(file, except = -1) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (Number(pid) !== except && realpathSync(`/proc/${pid}/exe`) === file) return Number(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return undefined;
}
const oldProgram = realpathSync(join(install, "versions", "0.3.24", "bin", "larkspur"));
const newProgram = join(realpathSync(install), "versions", "0.3.99", "bin", "larkspur");
const launchLog = join(env.XDG_STATE_HOME, "Larkspur", "Logs", "launch.log");
let newPid;

await check("the banner offers the newer release", async () => {
  await signInWithToken(session.driver, hub.url, waitFor);
  const banner = await waitFor(() => session.driver.findElement(By.css("[role=status][aria-label='Update available']")), "the update banner");
  await waitFor(async () => (await banner.getText()).includes("Larkspur 0.3.99 is available (you have 0.3.24). A release made by the window test."), "the banner's text");
});

await check("Install shows its progress, and the new release's window comes back", async () => {
  // Every text the install button shows, gathered in the page until the page goes.
  await js(`window.__installTexts = [];
    new MutationObserver(() => {
      for (const b of document.querySelectorAll("[aria-label='Update available'] button")) window.__installTexts.push(b.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const oldPid = processOf(oldProgram);
  if (!oldPid) throw new Error("the installed program is not running");
  await buttonNamed(session.driver, "Install and restart").click();
  let texts = [];
  for (;;) {
    try {
      texts = await js("return window.__installTexts");
    } catch {
      break;  // the old program has ended
    }
    if (!existsSync(`/proc/${oldPid}`)) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!texts.some((t) => /^Installing… \d+%$/.test(t)))
    throw new Error(`no progress shown: ${JSON.stringify([...new Set(texts)])}`);
  newPid = await waitFor(() => processOf(newProgram), "the new release running");
  await waitFor(() => !existsSync(`/proc/${oldPid}`), "the old program to end");
  if (readlinkSync(join(install, "current")) !== "versions/0.3.99") throw new Error("current was not switched");
  // The new program's own start, through its window's first marks, signed in from the same profile.
  await waitFor(() => readFileSync(launchLog, "utf8").includes("page: chat shown"), "the new window signed in", 30000);
  // The release before stays beside it.
  if (!existsSync(oldProgram)) throw new Error("the previous release was removed");
});

try {
  await session.stop();
} catch {
  // the driver's program ended with the update
}
if (newPid) {
  try {
    process.kill(newPid, "SIGTERM");
  } catch {
    // already gone
  }
  await waitFor(() => !existsSync(`/proc/${newPid}`), "the new program to end", 10000).catch(() => process.kill(newPid, "SIGKILL"));
}
hub.stop();
removeProfile(root);
checks.finish("all update window checks passed");
