// Window tests of the app tiles: the Integrations grid's logos, marks, glyphs and letters as the web
// view draws them (every logo a loaded picture, none broken), the app sheet on the dialogs'
// backdrop, and a reply that acts in an app and asks for approval, with the app's tile in both.
//   node tiles.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR [--shots DIR]
// With --shots, the grid and the approval card are kept at 1100 and 860 pixels wide for a look.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  buttonNamed,
  checkRunner,
  equal,
  freePort,
  newProfile,
  options,
  outputFolder,
  poller,
  removeProfile,
  screenshotKeeper,
  replyEnded,
  sendMessage,
  signInWithToken,
  startHub,
  startSession,
  webdriver,
} from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const shots = opt("shots", "");
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-tiles-e2e-");
// The platform's hosts on loopback names with nothing listening: the connections reader fails at
// once and nothing leaves the machine.
const nowhere = await freePort();
env.LARKSPUR_KOB_HOSTS = JSON.stringify({
  platform_domain: "platform.localhost",
  web_app: `app.localhost:${nowhere}`,
  sign_in: `login.localhost:${nowhere}`,
  integration_domain: "integrations.localhost",
});

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const shot = screenshotKeeper(shots, () => session.driver);
const widths = [1100, 860];
const resize = (width) => session.driver.manage().window().setRect({ width, height: 760 });

// Each look as the catalogue's apps show it: a logo file, a brand's mark, a glyph or a letter.
const app = (slug, name, category = "Work") => ({ slug, name, description: `${name} for the team`, category, connected: false, tools: 4, triggers: 1 });
const catalog = [
  app("gmail", "Gmail", "Communication"),
  app("google_sheets", "Google Sheets"),
  app("notion", "Notion"),
  app("github", "GitHub", "Developer"),
  app("hubspot", "HubSpot", "Sales"),
  app("stripe", "Stripe", "Finance"),
  app("notebook_lm", "NotebookLM"),
  app("tiktok_ads", "TikTok Ads", "Marketing"),
  app("shopify", "Shopify", "Sales"),
  app("slack", "Slack", "Communication"),
  app("salesforce", "Salesforce", "Sales"),
  app("microsoft_teams", "Microsoft Teams", "Communication"),
  app("microsoft_outlook", "Microsoft Outlook", "Communication"),
  app("microsoft_sharepoint", "Microsoft SharePoint"),
  app("harvest", "Harvest", "Finance"),
  app("zoho_books", "Zoho Books", "Finance"),
  app("granola_mcp", "Granola MCP"),
  app("acme_crm", "Acme CRM", "Sales"),
];
const LOOKS = {
  Gmail: "logo", "Google Sheets": "logo", Notion: "logo", GitHub: "logo", HubSpot: "logo", Stripe: "logo", NotebookLM: "logo", "TikTok Ads": "logo",
  Shopify: "mark", Slack: "logo", Salesforce: "logo", "Microsoft Teams": "logo", "Microsoft Outlook": "logo", "Zoho Books": "logo",
  "Microsoft SharePoint": "glyph S", Harvest: "glyph H",
  "Granola MCP": "glyph G", "Acme CRM": "glyph A",
};

// Every tile in `scope`: its app's name (from `nameOf`), its look, and for a logo whether the
// picture loaded.
const tiles = (scope, nameOf) =>
  js(
    `return [...document.querySelectorAll(arguments[0])].map((t) => {
      const img = t.querySelector("img");
      const look = img ? "logo" : t.querySelector("svg path") ? "mark" : "glyph " + t.textContent;
      return { name: (${nameOf})(t), look, loaded: img ? img.complete && img.naturalWidth > 0 : null, src: img?.getAttribute("src") ?? null, size: t.getBoundingClientRect().width };
    })`,
    scope,
  );

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
const ACME = { uuid: "0A1b-ff", name: "Acme" };
await fetch(`${hub.url}/_devhub/kob`, {
  method: "POST",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ account: { state: "linked", email: "dev@devhub.test", org: ACME }, orgs: [ACME], catalog }),
});

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });
  await signInWithToken(session.driver, hub.url, waitFor);

  await check("the Integrations grid shows each app's logo, mark, glyph or letter, and no broken picture", async () => {
    await buttonNamed(session.driver, "Settings").click();
    const nav = await waitFor(() => session.driver.findElement(By.css("nav[aria-label='Settings sections']")), "the settings");
    await nav.findElement(By.xpath(".//button[normalize-space(.)='Integrations']")).click();
    await waitFor(async () => (await js(`return document.querySelectorAll(".app-grid[aria-label=Apps] .app-card").length`)) === catalog.length, "the grid");
    const nameInCard = `(t) => t.closest(".app-card").querySelector("strong").textContent`;
    const shown = await waitFor(async () => {
      const all = await tiles(".app-grid[aria-label=Apps] .app-tile", nameInCard);
      return all.every((t) => t.loaded !== false) ? all : undefined;
    }, "the logos to load");
    const sorted = (entries) => Object.fromEntries([...entries].sort(([a], [b]) => a.localeCompare(b)));
    equal(sorted(shown.map((t) => [t.name, t.look])), sorted(Object.entries(LOOKS)), "the looks");
    const broken = shown.filter((t) => t.loaded === false).map((t) => t.src);
    equal(broken, [], "broken pictures");
    equal(shown.find((t) => t.name === "Google Sheets")?.src, "/app-logos/google_sheets.svg", "the logo's address");
    equal([...new Set(shown.map((t) => t.size))], [34], "the tiles' size");
    const toolbarIcons = await js(`return [...document.querySelectorAll(".apps-toolbar button svg.icon")].map((s) => [s.getAttribute("class"), s.getAttribute("width")])`);
    equal(toolbarIcons, [["icon icon-refresh", "15"], ["icon icon-external", "13"]], "the toolbar's icons");
    for (const width of widths) {
      await resize(width);
      await js(`document.querySelector(".app-grid[aria-label=Apps]").scrollIntoView({ block: "start" })`);
      await shot(`integrations-grid-${width}`);
    }
    await resize(1100);
  });

  await check("the app sheet sits on the dialogs' backdrop, below the dialogs", async () => {
    await buttonNamed(session.driver, "About Gmail").click();
    const style = await waitFor(
      () =>
        js(`const b = document.querySelector(".sheet-backdrop"); if (!b) return null;
          const s = getComputedStyle(b); return [s.zIndex, s.backgroundColor, s.padding, s.position];`),
      "the sheet",
    );
    equal(style, ["30", "rgba(20, 20, 19, 0.38)", "24px", "fixed"], "the backdrop");
    const [sheetTile] = await tiles(".sheet header .app-tile", `() => "Gmail"`);
    equal([sheetTile.look, sheetTile.loaded, sheetTile.size], ["logo", true, 44], "the sheet's tile");
    await shot("app-sheet-1100");
    // The sheet stands centred, so it moves when what the app can do arrives: press Close once it has.
    await waitFor(async () => (await js(`return document.querySelector(".sheet .loading-line")`)) === null, "the app's details");
    await buttonNamed(session.driver, "Close").click();
    await waitFor(async () => (await js(`return document.querySelector(".sheet-backdrop")`)) === null, "the sheet closed");
  });

  await check("the style sheet draws the Fully free pill and the loading shimmer", async () => {
    // Both drawn by their classes alone; a probe element reads what the page's one style sheet gives them.
    const styles = await js(`
      const probe = (cls) => { const e = document.createElement("span"); e.className = cls; e.textContent = "Fully free"; document.querySelector(".main, #root").appendChild(e); return e; };
      const pill = probe("free-indicator"), bar = probe("shimmer");
      const p = getComputedStyle(pill), b = getComputedStyle(bar);
      const error = getComputedStyle(document.documentElement).getPropertyValue("--error").trim();
      const out = { pill: [p.height, p.backgroundColor, p.color, p.fontSize, p.fontWeight, p.borderRadius], error, shimmer: [b.animationName, b.animationDuration, b.animationIterationCount] };
      pill.remove(); bar.remove(); return out;`);
    const hex = styles.error.replace("#", "");
    const rgb = `rgb(${parseInt(hex.slice(0, 2), 16)}, ${parseInt(hex.slice(2, 4), 16)}, ${parseInt(hex.slice(4, 6), 16)})`;
    equal(styles.pill, ["22px", rgb, "rgb(255, 255, 255)", "11.5px", "700", "999px"], "the Fully free pill");
    equal(styles.shimmer, ["shimmer", "1.3s", "infinite"], "the shimmer");
    await buttonNamed(session.driver, "Close settings").click();
  });

  await check("a reply that acts in an app shows its tile in the tool card and the approval card", async () => {
    await waitFor(() => session.driver.findElement(By.css("textarea[aria-label=Message]")), "the composer");
    await sendMessage(session.driver, "please approve the weekly update");
    const replies = () => js(`return [...document.querySelectorAll(".msg.assistant")].map((m) => ({ status: [...m.classList].find((c) => c !== "msg" && c !== "assistant") }))`);
    await replyEnded(waitFor, replies, 1);
    const card = await waitFor(() => session.driver.findElement(By.css(".approval-card[aria-label='Approval: Send the weekly update']")), "the approval card");
    equal(await card.findElement(By.css(".approval-where")).getText(), "Gmail · dev@devhub.test", "where it acts");
    const [head] = await waitFor(async () => {
      const t = await tiles(".approval-head .approval-shield .app-tile", `() => "Gmail"`);
      return t.length === 1 && t[0].loaded ? t : undefined;
    }, "the approval card's tile");
    equal([head.look, head.src, head.size], ["logo", "/app-logos/gmail.svg", 30], "the approval card's tile");
    const [tool] = await waitFor(async () => {
      const t = await tiles(".tool-card .tool-icon .app-tile", `() => "Gmail"`);
      return t.length === 1 && t[0].loaded ? t : undefined;
    }, "the tool card's tile");
    equal([tool.look, tool.size], ["logo", 18], "the tool card's tile");
    equal(await session.driver.findElement(By.css(".tool-card .tool-title")).getText(), "Acted in Gmail", "the tool card's title");
    for (const width of widths) {
      await resize(width);
      await session.driver.executeScript(`document.querySelector(".approval-card").scrollIntoView({ block: "end" })`);
      await shot(`approval-card-${width}`);
    }
    await resize(1100);
  });
} finally {
  await session?.stop();
  hub.stop();
  removeProfile(root);
}
checks.finish("all tile window checks passed");
