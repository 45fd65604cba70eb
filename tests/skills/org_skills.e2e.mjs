// Window tests of the organisation's skills in the settings' Skills section: the real program under
// Xvfb, driven through WebKitWebDriver, against the stand-in Hub. The section asks for an
// organisation until one is chosen, then lists the organisation's skills from the Hub, searches
// them, opens one's SKILL.md and reads the list again; an account that is not linked asks for the
// sign-in. Screenshots of the section at 1100 and 860 px wide go to the output folder.
//   node org_skills.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { buttonNamed, checkRunner, equal, newProfile, options, outputFolder, poller, removeProfile, signInWithToken, startHub, startSession, webdriver } from "../support/window_harness.mjs";

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-org-skills-e2e-");
const hub = await startHub(opt("hub"), ["--token-ms", "5"]);
const setKob = (body) => fetch(hub.url + "/_devhub/kob", { method: "POST", body: JSON.stringify(body) });
const asked = async (pattern) => (await hub.requests()).filter((r) => pattern.test(`${r.method} ${r.path}`));

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
const pane = () => session.driver.findElement(By.css("section[aria-label=Skills]"));
const paneText = async () => (await pane()).getText();
const rows = () => js(`return [...document.querySelectorAll("ul.skill-list[aria-label=Skills] > li")].map((li) => li.textContent)`);
const count = () => js(`return document.querySelector(".org-skills .count")?.textContent ?? null`);
const search = () => session.driver.findElement(By.css("input[aria-label='Search skills']"));
const section = (name) =>
  session.driver.findElement(By.xpath(`//nav[@aria-label='Settings sections']//button[normalize-space(.)=${JSON.stringify(name)}]`));
const current = () => js(`return document.querySelector("nav[aria-label='Settings sections'] [aria-current=page]")?.textContent ?? null`);

// The section's whole height in view at each width: the content column scrolls, the window doesn't.
async function shots(name) {
  for (const width of [1100, 860]) {
    await session.driver.manage().window().setRect({ width, height: 760 });
    await waitFor(async () => (await js("return window.innerWidth")) === width, `a window ${width} px wide`);
    await js(`document.querySelector(".preferences-content")?.scrollTo(0, 0)`);
    await new Promise((r) => setTimeout(r, 300));
    writeFileSync(join(out, `${name}-${width}.png`), await session.driver.takeScreenshot(), "base64");
  }
  await session.driver.manage().window().setRect({ width: 1100, height: 760 });
}

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("signs in with a Hub address and token", async () => {
    await signInWithToken(session.driver, hub.url, waitFor);
  });

  await check("the Skills section asks for an organisation until one is chosen, and leads to the account", async () => {
    await button("Settings").click();
    await (await waitFor(() => section("Skills"), "the Skills section")).click();
    await waitFor(async () => (await paneText()).includes("Choose an organization first."), "the organisation card");
    equal(
      await js(`const p = document.querySelector("section[aria-label=Skills]"); return [p.querySelector("h2").textContent, p.querySelector("h2 + p").textContent]`),
      ["Skills", "Instructions your agents can load for a kind of task, published in your Velmor organization."],
      "the heading and its line",
    );
    equal(await asked(/^GET \/kob\/skills/), [], "skills asked for without an organisation");
    await shots("skills-choose-org");
    await button("Go to Velmor account").click();
    await waitFor(async () => (await current()) === "Velmor account", "the account section");
    const select = await waitFor(async () => {
      const s = await session.driver.findElement(By.css("select[aria-label=Organization]"));
      return (await s.isEnabled()) ? s : undefined;
    }, "the organisations read");
    await select.findElement(By.xpath(".//option[.='Acme']")).click();
    await waitFor(async () => (await asked(/^PUT \/kob\/account\/org$/)).length === 1, "the organisation chosen at the Hub");
  });

  await check("the organisation's skills are listed from the Hub by handle, with versions and pills", async () => {
    await section("Skills").click();
    await waitFor(async () => (await count()) === "3 skills in Acme", "the count");
    equal(
      await rows(),
      [
        "Invoice checkChecks supplier invoices against the purchase ordersv1Private",
        "Onboarding emailDrafts the welcome e-mail of a new colleaguev2Public",
        "Weekly news summaryWrites a weekly news summary about a companyv3Public",
      ],
      "the rows",
    );
    equal((await asked(/^GET \/kob\/skills$/)).length, 1, "lists read");
  });

  await check("the search keeps the matching skills and says when none matches", async () => {
    await (await search()).sendKeys("NEWS");
    await waitFor(async () => (await rows()).length === 1, "one row");
    equal((await rows())[0].startsWith("Weekly news summary"), true, "the matching row");
    await (await search()).sendKeys("paper");
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(["No skill matches “NEWSpaper”."]), "the no-match line");
    await js(`const i = document.querySelector("input[aria-label='Search skills']");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, "");
      i.dispatchEvent(new Event("input", { bubbles: true }));`);
    await waitFor(async () => (await rows()).length === 3, "every row again");
  });

  await check("a skill opens under its row with its SKILL.md and the files it carries", async () => {
    const row = await session.driver.findElement(By.xpath("//ul[@aria-label='Skills']/li[.//b[.='Weekly news summary']]"));
    await row.findElement(By.css("button.skill-row")).click();
    await waitFor(() => row.findElement(By.xpath(".//h1[.='Weekly news summary']")), "the rendered SKILL.md");
    const text = await row.getText();
    if (text.includes("description:")) throw new Error(`front matter shown: ${text}`);
    if (!text.includes("Also carries: templates/summary.md")) throw new Error(text);
    equal((await row.findElements(By.xpath(".//strong[.='Headlines']"))).length, 1, "the Markdown's bold");
    equal((await asked(/^GET \/kob\/skills\/weekly-news-summary$/)).length, 1, "the detail read");
    await shots("skills-browser");
    await row.findElement(By.css("button.skill-row")).click();
    await waitFor(async () => (await row.findElements(By.css(".org-skill-detail"))).length === 0, "the detail closed");
  });

  await check("Refresh reads the organisation's list again", async () => {
    await setKob({
      skills: [
        { handle: "budget-review", description: "Reviews a budget", version: "1", public: true, content: "", files: [] },
      ],
    });
    await button("Refresh").click();
    await waitFor(async () => (await count()) === "1 skill in Acme", "the new count");
    equal(await rows(), ["Budget reviewReviews a budgetv1Public"], "the new row");
  });

  await check("an account that is not linked asks for the sign-in to Velmor", async () => {
    await setKob({ account: { state: "unlinked", org: null, email: null } });
    await button("Close settings").click();
    await button("Settings").click();
    await (await waitFor(() => section("Skills"), "the Skills section")).click();
    await waitFor(async () => (await paneText()).includes("Sign in to Velmor first."), "the sign-in card");
    equal(await js(`return document.querySelector(".org-skills")`), null, "no browser");
    await shots("skills-sign-in");
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all organisation skills window checks passed");
