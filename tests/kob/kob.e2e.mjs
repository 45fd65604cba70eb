// Window tests of the hosted platform's window: the real program under Xvfb, driven through
// WebKitWebDriver, with its platform window pointed at a stand-in platform on loopback HTTPS
// (platform_fixture.mjs) and a fake browser that records what it is handed.
//   node kob.e2e.mjs --larkspur BIN --hub BIN --x-window BIN --driver WebKitWebDriver --out DIR

import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { HOSTS, startPlatform } from "./platform_fixture.mjs";
import { call, callOk, checkRunner, readReplies, replyEnded, sendMessage, equal, newProfile, options, outputFolder, poller, removeProfile, signInWithToken, sleep, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 20000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-kob-e2e-");
const tlsDir = join(root, "tls");
mkdirSync(tlsDir);
const platform = await startPlatform(tlsDir);
const { state } = platform;

// The fake browser appends each address it is given, one a line.
const browserLog = join(root, "browser.log");
const browser = join(root, "fake browser");  // a path with a space: it is never split
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`);
chmodSync(browser, 0o755);
const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, "utf8").split("\n").filter(Boolean) : []);

Object.assign(env, {
  BROWSER: browser,
  LARKSPUR_TEST_KOB_CA: platform.caFile,
  LARKSPUR_KOB_HOSTS: JSON.stringify({
    platform_domain: HOSTS.platform,
    web_app: `${HOSTS.app}:${platform.port}`,
    sign_in: `${HOSTS.login}:${platform.port}`,
    integration_domain: HOSTS.integration,
    identity_domain: "id.localhost",
  }),
});
const logs = join(env.XDG_STATE_HOME, "Larkspur", "Logs");
const windowLog = () => {
  const f = join(logs, "kob-window.log");
  return existsSync(f) ? readFileSync(f, "utf8").split("\n").filter(Boolean).map((l) => l.replace(/^\d+ /, "")) : [];
};
const launchLog = () => readFileSync(join(logs, "launch.log"), "utf8");

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const startWindow = (extra = []) =>
  startSession({ driver: opt("driver"), binary: opt("larkspur"), env, args: ["--single-instance", ...extra] });
const invoke = (cmd, args = {}) => callOk(session.driver, cmd, args);
const stage = () => invoke("kob_connect_stage");
let lastStage = "";
const untilStage = (want, ms = 30000) =>
  waitFor(async () => (lastStage = await stage()) === want, `the connect stage ${want}`, ms).catch((e) => {
    throw new Error(`${e.message} (it stayed ${lastStage}; window log: ${JSON.stringify(windowLog().slice(-6))})`);
  });
const shownWindows = () => execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
const saw = (host, path) => platform.saw(host, path);

// The Hub's account is linked to the platform organization Acme.
const ACME = { uuid: "0A1b-ff", name: "Acme" };
await fetch(`${hub.url}/_devhub/kob`, {
  method: "POST",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ account: { state: "linked", email: "dev@devhub.test", org: ACME }, orgs: [ACME] }),
});

// The connect card of a reply, and its line of text.
const cardLine = () => session.driver.findElement(By.css(".connect-card .connect-info > div")).getText();
const cardSays = (text, ms = 40000) =>
  waitFor(async () => (await cardLine()) === text, `the card to say "${text}"`, ms).catch(async (e) => {
    const launch = launchLog().split("\n").filter((l) => l.includes("kob")).slice(-4);
    throw new Error(`${e.message}; it says "${await cardLine().catch(() => "?")}" (stage ${await stage().catch(() => "?")}; window log: ${JSON.stringify(windowLog().slice(-3))}; launch log: ${JSON.stringify(launch)})`);
  });
// A press that lands while the card still moves hits whatever is there by then: a press that
// took shows at once (the button says "Opening…", then the card a new line), else it is pressed again.
const clickConnect = async () => {
  const before = await cardLine();
  const button = "//button[.='Connect Gmail' and not(@disabled)]";
  for (let press = 1; ; press++) {
    await (await waitFor(() => session.driver.findElement(By.xpath(button)), "the card's button")).click();
    const took = await waitFor(
      async () => (await session.driver.findElements(By.xpath(button))).length === 0 || (await cardLine()) !== before,
      "the press to take",
      5000,
    ).then(() => true, () => false);
    if (took || press === 3) return;
  }
};

try {
  session = await startWindow();
  await signInWithToken(session.driver, hub.url, waitFor);

  await check("the platform window opens signed in, with its session kept", async () => {
    await invoke("open_kob_login", { url: `${platform.origin(HOSTS.login)}/device?code=AB12` });
    // The window's first start makes a web process of its own: slow on a loaded machine.
    await waitFor(() => saw(HOSTS.login, "/device").length === 1, "the sign-in page", 60000);
    await waitFor(() => shownWindows().includes('"Velmor KOB"'), "a window titled Velmor KOB");
    await invoke("open_kob", { path: "/velmor_plus/home" });
    await waitFor(() => saw(HOSTS.app, "/velmor_plus/home").some((r) => r.cookie.includes("kob_session=1")), "a signed-in platform page", 60000);
    await waitFor(() => windowLog().includes("session kept: kob_session"), "the session kept");
    equal(windowLog()[0], "session restored: 0 cookies", "the first line of a first run");
    // Bad pages never open anything.
    for (const [cmd, args, error] of [
      ["open_kob", { path: "//elsewhere.localhost/x" }, "not an KOB path: //elsewhere.localhost/x"],
      ["open_kob_login", { url: `http://${HOSTS.login}/x` }, `not a Velmor login page: http://${HOSTS.login}/x`],
      ["open_kob_login", { url: `${platform.origin(HOSTS.app)}/x` }, `not a Velmor login page: ${platform.origin(HOSTS.app)}/x`],
      ["open_kob_connect", { slug: "Google-Drive" }, "not an KOB application: Google-Drive"],
    ]) {
      const answer = await call(session.driver, cmd, args);
      equal([answer.ok, answer.error], [false, error], cmd);
    }
  });

  await check("a page in the platform window reaches no command and no other site", async () => {
    const since = platform.state.requests.length;
    await invoke("open_kob", { path: "/velmor_plus/bridge-probe" });
    const result = await waitFor(() => saw(HOSTS.app, "/velmor_plus/probe-result")[0], "the probe's result", 20000).catch((e) => {
      // What the probe's page got to, for a run where it never ends.
      const asked = platform.state.requests.slice(since).map((r) => `${r.plain ? "http" : "https"}://${r.host}${r.path}`);
      const loaded = launchLog().split("\n").filter((l) => l.includes("kob window"));
      throw new Error(`${e.message} (requests since: ${JSON.stringify(asked)}; window log: ${JSON.stringify(windowLog().slice(-6))}; ` +
        `launch log: ${JSON.stringify(loaded.slice(-6))})`);
    });
    equal(result.search, "?handlers=false", "the page sees no handler of the program");
    equal(saw(HOSTS.app, "/velmor_plus/probe-ran").length, 0, "commands run by the page");
    // A frame of another site stays a frame; a frame's http address (which the web view then
    // blocks as mixed content) is never handed to the browser. The page's own navigations
    // elsewhere are refused and handed to the browser, http ones as well.
    equal(saw(HOSTS.elsewhere, "/framed").length, 1, "the framed page");
    equal(opened(), [`${platform.origin(HOSTS.elsewhere)}/away?token=secret`,
      `${platform.plainOrigin(HOSTS.elsewhere)}/away-http?token=secret`], "the browser's addresses");
    const log = windowLog();
    // (file: pages WebKit refuses to an https page before any guard sees them.)
    for (const line of ["left the window: larkspur-app://localhost/index.html",
      `left the window: https://${HOSTS.elsewhere}/away`])
      if (!log.includes(line)) throw new Error(`no line "${line}" in ${JSON.stringify(log)}`);
  });

  async function connect(goal) {
    // The window first settles on a platform page, so no late page of the last flow counts in this one.
    const homes = saw(HOSTS.app, "/velmor_plus/home").length;
    await invoke("open_kob", { path: "/velmor_plus/home" });
    await waitFor(() => saw(HOSTS.app, "/velmor_plus/home").length > homes, "the window at home");
    await sleep(500);
    await invoke("close_kob_connect");
    await invoke("open_kob_connect", goal);
    equal(await stage(), "started", "the stage at once");
  }
  async function finish() {
    await invoke("close_kob_connect");
    equal(await stage(), "idle", "the stage after close_kob_connect");
  }

  await check("the connect flow walks the new layout to the provider and back", async () => {
    Object.assign(state, { layout: "new", offered: ["slack", "gmail"], authorize: "return" });
    await connect({ slug: "gmail", name: "Gmail" });
    await untilStage("returned");
    if (!state.connected.has("gmail")) throw new Error("the provider was never reached");
    const log = windowLog();
    for (const line of [
      "connect: on the new Agent Apps layout (Tools & Integrations › Connections) at /velmor_plus/unified_tools",
      "connect: Authorizing at int.localhost/authorize",
      "connect: Returned at int.localhost/callback",
    ])
      if (!log.includes(line)) throw new Error(`no line "${line}" in ${JSON.stringify(log.slice(-8))}`);
    await finish();
  });

  await check("the connect flow walks the old layout when the new one is missing", async () => {
    Object.assign(state, { layout: "old", offered: ["gmail"], authorize: "return" });
    state.connected.clear();
    await connect({ slug: "gmail", name: "Gmail" });
    await untilStage("returned");
    const log = windowLog();
    if (!log.includes("connect: on the old Connections layout (Create connection) at /velmor_plus/connections"))
      throw new Error(`the old layout was not reached: ${JSON.stringify(log.slice(-6))}`);
    const named = state.requests.findLast((r) => r.host === HOSTS.integration && r.path === "/authorize");
    if (!named || !named.search.includes("connection%5Bdisplay_name%5D=Gmail")) throw new Error(`the form: ${JSON.stringify(named)}`);
    await finish();
  });

  await check("a user's press on a highlighted card runs the authorization in a pop-up", async () => {
    Object.assign(state, { layout: "new", offered: ["outlook"], authorize: "return" });
    state.connected.clear();
    await connect({ slug: "microsoft_outlook", name: "Microsoft Outlook" });
    // Only a loose name matches: the script highlights and focuses the card's button, and clicks nothing.
    await waitFor(() => windowLog().at(-1)?.startsWith("connect: on the new Agent Apps layout"), "the new layout");
    await sleep(1500);
    equal(await stage(), "started", "the stage before the user's press");
    equal(saw(HOSTS.integration, "/authorize").filter((r) => r.search === "?app=outlook").length, 0, "authorizations");
    equal(spawnSync(opt("x-window"), ["enter", "Velmor KOB"], { env }).status, 0, "the key press");
    await untilStage("returned");
    if (!state.connected.has("outlook")) throw new Error("the provider was never reached");
    // The pop-up's title follows its page (the platform's home page, titled KOB); closing the flow closes it.
    await waitFor(() => shownWindows().includes('"KOB"'), "the pop-up's window");
    await finish();
    await waitFor(() => !shownWindows().includes('"KOB"'), "the pop-up closed");
  });

  await check("the reply's connect card tells each outcome of the flow", async () => {
    await sendMessage(session.driver, "please connect gmail");
    await waitFor(() => session.driver.findElement(By.css(".connect-card")), "the connect card", 30000);
    await replyEnded(waitFor, () => readReplies(session.driver), 1);

    // The platform has neither connections page: moved.
    Object.assign(state, { layout: "none", offered: ["gmail"], authorize: "return" });
    state.connected.clear();
    await clickConnect();
    await cardSays(
      "Larkspur couldn't open KOB's Connections page: KOB sent the Velmor window somewhere else, so it may have moved the page. In that window, connect Gmail from Tools & Integrations › Connections › Browse Agent Apps.",
    );
    // Neither layout offers it: not offered.
    Object.assign(state, { layout: "new", offered: ["slack"] });
    await clickConnect();
    await cardSays(
      "KOB doesn't offer Gmail to connect in this organization, or it's connected already. The Velmor window shows the apps KOB offers: pick it there if it's listed under another name.",
      60000,
    );
    // The user closes the window during the authorization.
    Object.assign(state, { layout: "old", offered: ["gmail"], authorize: "stall" });
    await clickConnect();
    await cardSays(
      "Opened in the Velmor window: sign in to Gmail there and allow access (if its card is only highlighted, click it first). The window closes by itself once it's connected.",
    );
    await untilStage("authorizing");
    equal(spawnSync(opt("x-window"), ["close", "Velmor KOB"], { env }).status, 0, "the close request was sent");
    await cardSays("The Velmor window closed before the connection was made.");
    // A provider link: the browser finishes it, and the card sees the connection once KOB lists it.
    Object.assign(state, { authorize: "link" });
    await clickConnect();
    await cardSays(
      "Finish connecting Gmail in your browser: it opened there. Larkspur sees it once KOB lists it, even if you close the Velmor window.",
    );
    equal(opened().filter((u) => u.includes("/link/")), [`https://${HOSTS.integration}/link/abc123`], "the link in the browser");
    state.connected.add("gmail");
    await cardSays("Connected: Gmail.");
    equal(await stage(), "idle", "the flow ended by the card");
    const saved = (await hub.requests()).filter((r) => r.method === "PUT" && r.path === "/kob/connections").at(-1);
    equal(saved?.body?.org_uuid, ACME.uuid, "the connections reported to the Hub");
  });

  await check("a connect link given to the running program reaches its window", async () => {
    const second = spawnSync(opt("larkspur"), ["larkspur://connect?app=gmail&org=0A1b-ff"], { env, timeout: 20000 });
    equal(second.status, 0, "the second launch handed the link over and ended");
    await waitFor(() => launchLog().includes("deep link: connect gmail"), "the link in the launch log");
    const refused = spawnSync(opt("larkspur"), ["larkspur://connect?app=Gmail"], { env, timeout: 20000 });
    equal(refused.status, 0, "the second launch of a bad link");
    await waitFor(() => launchLog().includes("deep link refused: not an KOB application: Gmail"), "the refusal in the launch log");
    const banner = await waitFor(
      () => session.driver.findElement(By.css(".banner[aria-label=Connect]")).getText(),
      "the connect banner",
    );
    if (!banner.startsWith("Connecting Gmail in Acme")) throw new Error(`the banner says: ${banner}`);
    await invoke("close_kob_connect");
  });

  await check("the session survives a restart and is gone after sign-out", async () => {
    const connectionSyncs = async () =>
      (await hub.requests()).filter((r) => r.method === "PUT" && r.path === "/kob/connections").length;
    const syncsBefore = await connectionSyncs();
    await session.stop();
    session = await startWindow();
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the chat after a restart");
    const before = saw(HOSTS.app, "/velmor_plus/home").length;
    await invoke("open_kob", { path: "/velmor_plus/home" });
    await waitFor(() => saw(HOSTS.app, "/velmor_plus/home").length > before, "the platform page");
    if (!saw(HOSTS.app, "/velmor_plus/home").at(-1).cookie.includes("kob_session=1")) throw new Error("no session after a restart");
    if (!windowLog().includes("session restored: 1 cookies")) throw new Error(JSON.stringify(windowLog().slice(-5)));
    // The window keeps its cookies until the program ends, and a platform page that finishes loading
    // after a sign-out saves them again: the sign-out waits for the start's connections reading (its
    // pages) and for the window to stop loading.
    await waitFor(async () => (await connectionSyncs()) > syncsBefore, "the start's connections reading", 60000);
    const loads = () => launchLog().split("\n").filter((l) => l.includes("kob window: loaded")).length;
    await waitFor(async () => {
      const seen = loads();
      await sleep(1500);
      return loads() === seen;
    }, "the platform window to stop loading pages", 30000);

    await invoke("sign_out", { everywhere: false });
    await session.stop();
    // This start also brings a connect link, which waits for the front end to take it.
    session = await startWindow(["larkspur://connect?app=gmail"]);
    await waitFor(() => session.driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
    if (!launchLog().includes("deep link: connect gmail")) throw new Error("the start's link never arrived");
    equal(await invoke("take_connect_link"), null, "the link, taken once by the front end");
    const signins = saw(HOSTS.login, "/signin").length;
    await invoke("open_kob", { path: "/velmor_plus/home" });
    // The window first reads the keyring for a session to restore, which a loaded machine can hold up.
    await waitFor(() => saw(HOSTS.login, "/signin").length > signins, "the platform asking to sign in again", 60000).catch((e) => {
      const launch = launchLog().split("\n").filter((l) => l.includes("kob")).slice(-6);
      throw new Error(`${e.message} (window log: ${JSON.stringify(windowLog().slice(-3))}; launch log: ${JSON.stringify(launch)})`);
    });
    const restores = windowLog().filter((l) => l.startsWith("session restored"));
    equal(restores.at(-1), "session restored: 0 cookies", "the restore after sign-out");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  await platform.stop();
  removeProfile(root);
}
checks.finish("all platform window checks passed");
