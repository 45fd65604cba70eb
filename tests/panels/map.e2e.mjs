// Window tests of the organisation map: the real program under Xvfb (software GL), driven through
// WebKitWebDriver, against the stand-in Hub's organisation.
//   node map.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR [--shots DIR]

import { decodePng, shareNear } from "../support/png.mjs";
import { buttonNamed, checkRunner, equal, newProfile, options, outputFolder, poller, removeProfile, screenshotKeeper, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const shots = opt("shots", "");
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-map-e2e-");
let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
const textOf = (css) => js(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, css);
// Whether three.js was loaded into the page (it marks the window with its revision).
const sceneLoaded = () => js(`return window.__THREE__ !== undefined`);
const shot = screenshotKeeper(shots, () => session.driver, { settleMs: 800 });

// The stand-in's organisation: 14 automations, of which 3 run and 1 failed.
const LABEL = "14 automations: 3 running, 1 failed";

const hub = await startHub(opt("hub"));
try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
  });

  await check("without WebGL the map shows its fallback and never loads three.js", async () => {
    await js(`
      const plain = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : plain.call(this, kind, ...rest);
      };`);
    await button("Map").click();
    const fallback = await waitFor(() => session.driver.findElement(By.css(".org-sphere-fallback[role=img]")), "the fallback");
    equal(await fallback.getAttribute("aria-label"), LABEL, "the fallback's label");
    equal((await textOf(".org-map-core canvas")).length, 0, "canvases");
    equal((await textOf("[aria-label=Automations] .org-card")).length, 6, "automation cards");
    await button("See all 14").click();
    equal((await textOf("[aria-label=Automations] .org-card")).length, 14, "all automation cards");
    equal(await sceneLoaded(), false, "three.js loaded");
    await shot("map-fallback");
  });

  await check("under software GL the sphere draws its dots, with wires to the running cards", async () => {
    await js(`location.reload()`);
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the chat after the reload");
    equal(await sceneLoaded(), false, "three.js before the map");
    await button("Map").click();
    const canvas = await waitFor(() => session.driver.findElement(By.css(".org-map-core canvas[role=img]")), "the sphere's canvas");
    equal(await canvas.getAttribute("aria-label"), LABEL, "the sphere's label");
    await waitFor(sceneLoaded, "the three.js chunk");
    // The running dots are drawn in the accent colour; the rest of the core is the page's white.
    const core = await session.driver.findElement(By.css(".org-map-core"));
    const drawn = await waitFor(async () => {
      const png = decodePng(await core.takeScreenshot());
      const accent = shareNear(png, [255, 90, 80], 90);
      const blank = shareNear(png, [255, 255, 255], 6);
      return accent > 0.0005 && blank < 0.97 ? { accent, blank } : undefined;
    }, "the sphere's pixels");
    if (!(drawn.blank > 0.3)) throw new Error(`the core is mostly drawn over: ${JSON.stringify(drawn)}`);
    equal((await textOf(".org-map-wires path")).length, 2, "wires to the two running cards shown");
    await shot("map-sphere");
  });

  await check("picking an automation opens its detail with the live step, and back returns to the map", async () => {
    await session.driver.findElement(By.xpath("//button[contains(@class,'org-card')][.//strong[.='Weekly digest']]")).click();
    const detail = await waitFor(() => session.driver.findElement(By.css("section[aria-label='Automation Weekly digest']")), "the detail");
    await waitFor(async () => (await textOf(".org-node.live")).join("|") === "writer|draft|Send mail", "the live nodes");
    equal(await textOf(".org-graph-col > h4"), ["Agents", "Tasks", "Tools", "Apps"], "the graph's layers");
    await waitFor(async () => (await textOf(".org-graph-edges path")).length === 6, "the graph's edges");
    await shot("map-detail");
    await detail.findElement(By.xpath(".//button[.='← Map']")).click();
    await waitFor(async () => (await textOf("section.org-detail")).length === 0, "the map again");
    await button("Close the map").click();
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the chat");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all map window checks passed");
