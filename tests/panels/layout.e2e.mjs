// Window tests of the window as a new user meets it, at the default 1100 px and at 860 px: every
// primary button and the styled selects readable, the top bar on one row beside each right-hand
// panel, the banners (their order, their close, their times, their share of the column), the
// keyboard's focus ring on every Tab stop, an accessible name on every control however compact the
// top bar, and the Integrations section, the workspace panel and the sidebar drawn as the app's own.
//   node layout.e2e.mjs --larkspur BIN --hub BIN --driver WebKitWebDriver --out DIR [--shots DIR]
// With --shots, screenshots of the empty workspace panel, the top bar beside each panel, three
// banners, the workspace panel, the sidebar with a long title and the Integrations section are kept
// for a look.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { decodePng } from "../support/png.mjs";
import {
  answerDialogs,
  buttonNamed,
  checkRunner,
  equal,
  newProfile,
  options,
  outputFolder,
  poller,
  pressBarControl,
  readReplies,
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

const { By } = webdriver;

const opt = options();
const out = outputFolder(opt("out"), { clearScreenshots: true });
const shots = opt("shots", "");
const waitFor = poller({ ms: 15000, every: 100, retryErrors: true });

const { root, env } = newProfile("larkspur-layout-e2e-");
const project = join(root, "project");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "README.md"), "# Project\n");
writeFileSync(join(project, "AGENTS.md"), "# How to work here\n\nRun the tests.\n");
writeFileSync(join(project, "devhub-note.md"), "a note\n");

let session;
const checks = checkRunner({ out });
const check = (name, body) => checks.check(session, name, body);
const js = (script, ...args) => session.driver.executeScript(script, ...args);
const button = (name) => buttonNamed(session.driver, name);
const WIDTHS = [1100, 860];
const HEIGHT = 760;
const resize = async (width, height = HEIGHT) => {
  await session.driver.manage().window().setRect({ width, height });
  await waitFor(async () => (await js("return window.innerWidth")) === width, `a window ${width} px wide`);
  await sleep(250); // the grid's columns animate over 0.18 s
};
const shot = screenshotKeeper(shots, () => session.driver, { settleMs: 400 });

// The contrast of each shown, enabled element matching `css` between its text and what is behind
// it (its own background over its ancestors', down to the page's white).
const CONTRAST = `
function rgba(s) {
  let m = /^rgba?\\(([^)]*)\\)/.exec(s);
  if (m) { const p = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
  m = /^color\\(srgb ([^)]*)\\)/.exec(s);
  if (m) { const p = m[1].split(/[\\s\\/]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1]; }
  return [0, 0, 0, 0];
}
function over(top, bottom) {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  return [0, 1, 2].map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a).concat(a);
}
function behind(el) {
  const layers = [];
  for (let e = el; e; e = e.parentElement) layers.push(rgba(getComputedStyle(e).backgroundColor));
  let bg = [255, 255, 255, 1];
  for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
  return bg;
}
function luminance(c) {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
}
return [...document.querySelectorAll(arguments[0])]
  .filter((el) => el.getClientRects().length > 0 && !el.disabled && getComputedStyle(el).visibility !== "hidden")
  .map((el) => {
    const bg = behind(el);
    const fg = over(rgba(getComputedStyle(el).color), bg);
    const [x, y] = [luminance(fg), luminance(bg)];
    return { name: (el.getAttribute("aria-label") || el.textContent).trim(), ratio: Math.round(((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) * 100) / 100 };
  });
`;
async function readable(css, what, { atLeast = 1 } = {}) {
  const found = await js(CONTRAST, css);
  if (found.length < atLeast) throw new Error(`${what}: ${found.length} shown, wanted ${atLeast}`);
  const faint = found.filter((b) => !(b.ratio >= 4.5));
  if (faint.length > 0) throw new Error(`${what} below 4.5:1: ${JSON.stringify(faint)}`);
  return found;
}

// The top bar as it is laid out: its height, each of its controls' box against the bar's, and
// the title's width against ten characters of its own type.
const BAR = `
const bar = document.querySelector("header.topbar");
const box = bar.getBoundingClientRect();
const title = bar.querySelector(".topbar-title");
const ctx = document.createElement("canvas").getContext("2d");
ctx.font = getComputedStyle(title).font;
const controls = [...bar.querySelectorAll("button, select, .free-indicator, .workspace-chip, .assistant-chip")]
  .filter((c) => !c.closest(".topbar-more-list") && c.getClientRects().length > 0)
  .map((c) => { const r = c.getBoundingClientRect(); return { name: c.getAttribute("aria-label") || c.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom }; });
return {
  height: box.height,
  left: box.left,
  right: box.right,
  controls,
  title: { text: title.textContent, width: title.clientWidth, needs: title.scrollWidth, ten: ctx.measureText("0000000000").width, cut: getComputedStyle(title).textOverflow },
  more: [...bar.querySelectorAll(".topbar-more > button")].length,
  // A side panel floating over the bar's right end (a narrow window).
  floating: [...document.querySelectorAll(".layout > .files-panel")].filter((p) => getComputedStyle(p).position === "fixed").map((p) => p.getBoundingClientRect().left)[0] ?? null,
};
`;
async function barOnOneRow(where) {
  const b = await js(BAR);
  const problems = [];
  if (Math.round(b.height) !== 48) problems.push(`the bar is ${b.height} px high`);
  for (const c of b.controls) {
    if (c.left < b.left - 0.5 || c.right > b.right + 0.5) problems.push(`${c.name} runs out of the bar (${c.left}..${c.right} in ${b.left}..${b.right})`);
    if (c.top < 0 || c.bottom > 48.5) problems.push(`${c.name} is off the bar's row (${c.top}..${c.bottom})`);
    if (b.floating !== null && c.right > b.floating + 0.5) problems.push(`${c.name} lies under the floating panel`);
  }
  const t = b.title;
  if (t.text !== "" && t.width + 1 < Math.min(t.needs, t.ten)) problems.push(`the title "${t.text}" is ${t.width} px wide, ten characters are ${t.ten}`);
  if (t.needs > t.width + 1 && t.cut !== "ellipsis") problems.push(`the title is cut without an ellipsis`);
  if (problems.length > 0) throw new Error(`${where}: ${problems.join("; ")}`);
  return b;
}

const banners = () =>
  js(`return [...document.querySelectorAll(".banners > .banner")].map((b) => ({ label: b.getAttribute("aria-label"), text: b.textContent, kind: b.className }))`);

// The focus ring where the keyboard stands: the element Tab reached, the box its ring is drawn
// on (itself, or the box it lies unseen over, as the mode menu's select does), whether something
// else covers it (a side panel floating over the chat), and its name.
const FOCUSED = `
const e = document.activeElement;
if (!e || e === document.body || e.tagName === "IFRAME") return null;
let ring = e;
for (let el = e, i = 0; el && i < 3; el = el.parentElement, i++)
  if (getComputedStyle(el).outlineStyle !== "none") { ring = el; break; }
const r = ring.getBoundingClientRect();
const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
// The sides where the ring would lie under another layer (a side panel floating over the chat).
const layer = (el) => el?.closest("aside, [role=dialog], [role=menu]") ?? null;
const [cx, cy] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
const under = Object.entries({ top: [cx, r.top - 3], bottom: [cx, r.bottom + 3], left: [r.left - 3, cy], right: [r.right + 3, cy] })
  .filter(([, [x, y]]) => { const at = document.elementFromPoint(x, y); return at !== null && layer(at) !== layer(e); })
  .map(([side]) => side);
const reddish = (c) => {
  const n = (c.match(/[\\d.]+/g) ?? []).map(Number);
  const [r, g, b] = c.startsWith("color(") ? n.map((v) => v * 255) : n;
  return r - g > 30 && r - b > 30;
};
// The message box shows its focus as the composer does, with the accent mixed into the composer's border.
const composer = e.matches(".composer textarea") ? e.closest(".composer") : null;
return {
  name: (e.getAttribute("aria-label") || e.labels?.[0]?.textContent || e.textContent || e.tagName).trim().slice(0, 40),
  tag: e.tagName,
  ringOn: composer ? "the composer's border" : ring === e ? "itself" : ring.className,
  ownFocus: !!composer && reddish(getComputedStyle(composer).borderTopColor),
  box: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
  covered: !!top && !ring.contains(top) && !top.contains(ring),
  under,
};
`;

// The sides of `box` round which the screenshot shows no focus ring. The ring is a 2 px outline
// 2 px off the box in the accent at 60 %, so the middle of each side is looked at 1 to 4 px out.
function sidesWithoutRing(png, box) {
  const ringColoured = ([r, g, b]) => r >= 200 && r - g >= 50 && r - b >= 50;
  const cx = Math.round((box.left + box.right) / 2);
  const cy = Math.round((box.top + box.bottom) / 2);
  const at = {
    top: (d, i) => [cx + i, Math.floor(box.top) - d],
    bottom: (d, i) => [cx + i, Math.ceil(box.bottom) + d - 1],
    left: (d, i) => [Math.floor(box.left) - d, cy + i],
    right: (d, i) => [Math.ceil(box.right) + d - 1, cy + i],
  };
  return Object.keys(at).filter((side) => {
    let seen = 0;
    for (const d of [1, 2, 3, 4])
      for (const i of [-1, 0, 1]) {
        const [x, y] = at[side](d, i);
        if (x >= 0 && y >= 0 && x < png.width && y < png.height && ringColoured(png.rgb(x, y))) seen++;
      }
    return seen < 2;
  });
}

// Presses Tab alone from the top of the page round to the first stop again; each stop's ring as
// the screenshot shows it.
async function tabStops() {
  await js(`document.activeElement?.blur()`);
  const stops = [];
  for (let i = 0; i < 120; i++) {
    await session.driver.actions().sendKeys(webdriver.Key.TAB).perform();
    const f = await js(FOCUSED);
    if (!f) continue;
    if (stops.length > 0 && f.name === stops[0].name && f.tag === stops[0].tag) break;
    let unringed = [];
    if (!f.covered && !f.ownFocus) {
      // The capture can lag the page by a frame: a ring not seen yet is looked for once more.
      const look = async () => sidesWithoutRing(decodePng(await session.driver.takeScreenshot()), f.box).filter((side) => !f.under.includes(side));
      unringed = await look();
      if (unringed.length > 0) {
        await sleep(300);
        unringed = await look();
      }
    }
    stops.push({ ...f, unringed });
  }
  return stops;
}

// axe-core's rules on names and on ARIA: a control, an image or a labelled element without a name,
// or a name on an element whose role takes none (which assistive technology ignores).
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), "../../ui/package.json"));
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const NAME_RULES = [
  "aria-allowed-attr", "aria-command-name", "aria-hidden-focus", "aria-input-field-name", "aria-prohibited-attr",
  "aria-required-attr", "aria-roles", "aria-toggle-field-name", "aria-tooltip-name", "aria-valid-attr-value",
  "button-name", "image-alt", "input-button-name", "label", "link-name", "nested-interactive", "role-img-alt",
  "select-name", "svg-img-alt",
];
async function nameViolations() {
  if (!(await js(`return !!window.axe`))) await js(AXE);
  return session.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     axe.run(document, { runOnly: { type: "rule", values: arguments[0] }, resultTypes: ["violations"] }).then(
       (r) => done(r.violations.map((v) => ({ rule: v.id, where: v.nodes.map((n) => n.target.join(" ")) }))),
       (e) => done([{ rule: "axe failed", where: [String(e)] }]));`,
    NAME_RULES,
  );
}

// A text field, a checkbox or a button drawn as the app's own controls rather than the system's.
const DRAWN = `return [...arguments].map((e) => { const s = getComputedStyle(e); return {
  name: e.getAttribute("aria-label") || e.textContent.trim() || e.type,
  appearance: s.webkitAppearance || s.appearance,
  border: s.borderTopWidth + " " + s.borderTopStyle, borderColor: s.borderTopColor,
  radius: parseFloat(s.borderTopLeftRadius), padding: parseFloat(s.paddingLeft),
  width: e.getBoundingClientRect().width, height: e.getBoundingClientRect().height,
  background: s.backgroundColor }; })`;
const drawn = async (elements) => js(DRAWN, ...elements);
const strongBorder = () => js(`return getComputedStyle(document.documentElement).getPropertyValue("--border-strong").trim()`);
const cssRgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
async function drawnAsFields(elements, what) {
  const border = cssRgb(await strongBorder());
  const bare = (await drawn(elements)).filter((f) => !(f.border === "1px solid" && f.borderColor === border && f.radius >= 8 && f.padding >= 8));
  if (bare.length > 0) throw new Error(`${what} not drawn as the app's fields (1 px ${border}, radius 8, padding 8): ${JSON.stringify(bare)}`);
}

// A button drawn by its role's rule rather than as a square the size of its text.
async function drawnAsButton(name) {
  const padded = await js(`const s = getComputedStyle(arguments[0]); return [parseFloat(s.paddingLeft), parseFloat(s.borderTopLeftRadius)]`, await button(name));
  if (!(padded[0] >= 10 && padded[1] >= 6)) throw new Error(`${name}: padding and radius ${padded}`);
}

// Whether a title cut by its row ends in an ellipsis: the text runs past the row, yet no ink
// reaches the row's right padding (a letter cut at the edge would), and the last ink is the low
// dots of "…", not a letter's full height.
const ROW = `const e = arguments[0]; const r = e.getBoundingClientRect(); const s = getComputedStyle(e);
  return { text: e.textContent, cut: e.scrollWidth > e.clientWidth, left: r.left + parseFloat(s.paddingLeft), right: r.right - parseFloat(s.paddingRight),
    edge: r.right, top: r.top, bottom: r.bottom, overflow: s.textOverflow };`;
function endsInEllipsis(png, row) {
  const ink = (x, y) => { const [r, g, b] = png.rgb(x, y); return 0.3 * r + 0.59 * g + 0.11 * b < 150; };
  const ys = [];
  for (let y = Math.ceil(row.top); y < Math.floor(row.bottom); y++) ys.push(y);
  const column = (x) => ys.filter((y) => ink(x, y));
  let last = -1;
  for (let x = Math.floor(row.left); x < Math.floor(row.edge); x++) if (column(x).length > 0) last = x;
  if (last < 0) return "no text drawn";
  if (last >= Math.floor(row.right)) return `ink reaches the row's edge (x ${last}, the text ends at ${row.right})`;
  const tall = [];
  for (let x = last - 6; x <= last; x++) tall.push(...column(x));
  const height = tall.length ? Math.max(...tall) - Math.min(...tall) + 1 : 0;
  return height <= 4 ? null : `the last ink is ${height} px high: a letter, not "…"`;
}

const hub = await startHub(opt("hub"), ["--token-ms", "5"]);

try {
  session = await startSession({ driver: opt("driver"), binary: opt("larkspur"), env });

  await check("the sign-in screen's primary buttons read at 4.5:1 at least", async () => {
    await waitFor(() => session.driver.findElement(By.xpath("//h1[.='Sign in to Larkspur']")), "the sign-in screen");
    for (const w of WIDTHS) {
      await resize(w);
      await readable("button.primary", `the sign-in screen at ${w} px`);
    }
    await resize(1100);
    await signInWithToken(session.driver, hub.url, waitFor);
    await answerDialogs(session.driver, { message: "Yes", open: project });
  });

  // "Open a folder…" was white text on nothing (the panel's action buttons were transparent).
  await check("the empty workspace panel's first action reads at 4.5:1 at least, at 1100 and 860 px", async () => {
    await button("Open a folder").click();
    await waitFor(() => button("Open a folder…"), "the empty workspace panel");
    for (const w of WIDTHS) {
      await resize(w);
      const found = await readable(".workspace-panel button.primary", `the empty workspace panel at ${w} px`);
      equal(found.map((b) => b.name), ["Open a folder…"], "its primary buttons");
      await barOnOneRow(`the top bar beside the empty workspace panel at ${w} px`);
      await shot(`empty-workspace-${w}`);
    }
    await resize(1100);
  });

  // The mode, model and organisation selects were the system's grey boxes: "Ask" looked switched off.
  await check("the mode menu and the model select read at 4.5:1 at least and are drawn as the app's controls", async () => {
    const found = await readable(".mode-menu-label, select[aria-label=Model]", "the mode menu and the model select", { atLeast: 2 });
    equal(found.map((s) => s.name), ["Ask", "Model"], "what they show");
    const drawn = await js(`return [...document.querySelectorAll("select")].map((s) => [s.getAttribute("aria-label"), getComputedStyle(s).webkitAppearance || getComputedStyle(s).appearance])`);
    equal(drawn, [["Permission mode", "none"], ["Model", "none"]], "the selects' appearance");
  });

  await check("a chat with the folder open: the top bar keeps one row beside each panel, at 1100 and 860 px", async () => {
    await button("Open a folder…").click();
    await waitFor(() => button("Workspace: project"), "the folder chip");
    await waitFor(() => session.driver.findElement(By.css("header [aria-label^='Project instructions: ']")), "the instructions chip");
    // A long first message gives the chat a long title; the web page it saves opens the preview.
    await sendMessage(session.driver, "Make me a report of the quarter with every number we have so far this year");
    await replyEnded(waitFor, () => readReplies(session.driver), 1);
    const canvas = await waitFor(() => session.driver.findElement(By.css(".canvas-panel")), "the page preview");
    for (const w of WIDTHS) {
      await resize(w);
      await barOnOneRow(`beside the page preview at ${w} px`);
      await shot(`bar-preview-${w}`);
    }
    await resize(1100);
    // What left the bar is in its one More menu, in the bar's order; Escape closes it.
    await session.driver.findElement(By.css("header .topbar-more > button")).click();
    const rows = await waitFor(async () => {
      const r = await js(`return [...document.querySelectorAll("header [role=menu] [role^=menuitem]")].map((m) => m.getAttribute("aria-label") ?? m.textContent)`);
      return r.length > 0 ? r : undefined;
    }, "the More menu");
    // How many leave depends on the type's widths; they leave from the end of the bar's order.
    const groups = [["Debug"], ["Files"], ["Activity"]];
    const from = groups.findIndex((_, i) => JSON.stringify(groups.slice(i).flat()) === JSON.stringify(rows));
    if (from < 0) throw new Error(`the More menu's rows are not the end of the bar's order: ${JSON.stringify(rows)}`);
    const inBar = await js(`return [...document.querySelectorAll("header .toolbar > .toolbar-item [aria-label]")].map((c) => c.getAttribute("aria-label"))`);
    const left = groups.slice(from).flat().filter((name) => inBar.includes(name));
    equal(left, [], "controls both in the bar and in its More menu");
    await shot("bar-preview-more-1100");
    await (await session.driver.switchTo().activeElement()).sendKeys(webdriver.Key.ESCAPE);
    await waitFor(async () => (await session.driver.findElements(By.css("header [role=menu]"))).length === 0, "the More menu closed");
    await canvas.findElement(By.xpath(".//button[starts-with(@aria-label, 'Close')]")).click();
    await waitFor(async () => (await session.driver.findElements(By.css(".canvas-panel"))).length === 0, "the preview closed");

    // Each panel is opened from the bar, or from its More menu when the bar has moved it there.
    const press = (name) => pressBarControl(session.driver, name);
    const panels = [
      ["workspace", "Workspace: project", "aside[aria-label=Workspace]"],
      ["files", "Files", "aside.files-panel"],
      ["activity", "Activity", "aside[aria-label=Activity]"],
    ];
    for (const [name, control, css] of panels) {
      for (const w of WIDTHS) {
        await resize(w);
        if ((await session.driver.findElements(By.css(css))).length === 0) await press(control);
        await waitFor(() => session.driver.findElement(By.css(css)), `the ${name} panel`);
        await sleep(250);
        const b = await barOnOneRow(`beside the ${name} panel at ${w} px`);
        if (!b.controls.some((c) => c.name === "Permission mode")) throw new Error("the mode menu left the bar");
        await shot(`bar-${name}-${w}`);
      }
      await resize(1100);
      await press(control);
      await waitFor(async () => (await session.driver.findElements(By.css(css))).length === 0, `the ${name} panel closed`);
    }
    for (const w of WIDTHS) {
      await resize(w);
      await barOnOneRow(`with no panel at ${w} px`);
      await shot(`bar-none-${w}`);
    }
    await resize(1100);
  });

  // A row's label broke between its verb and its path ("Read / .env") beside a long summary.
  await check("the tool rows' labels keep to one line", async () => {
    for (const w of WIDTHS) {
      await resize(w);
      const rows = await js(`return [...document.querySelectorAll(".client-call-label")].map((l) => ({ text: l.textContent, lines: Math.round(l.getBoundingClientRect().height / parseFloat(getComputedStyle(l).lineHeight)) }))`);
      if (rows.length === 0) throw new Error("no tool rows");
      const broken = rows.filter((r) => r.lines !== 1);
      if (broken.length > 0) throw new Error(`at ${w} px: ${JSON.stringify(broken)}`);
    }
    await resize(1100);
  });

  // The mode menu's select lies unseen over its box, which must show the ring for it; and rings
  // drawn at the edge of a scrolling column (the sidebar's chats, the workspace panel) were cut.
  await check("Tab alone shows the app's focus ring round every stop, the mode select's round its visible box, at 1100 and 860 px", async () => {
    await pressBarControl(session.driver, "Workspace: project");
    await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Workspace] .workspace-check")), "the workspace panel");
    const problems = [];
    for (const w of WIDTHS) {
      await resize(w);
      const stops = await tabStops();
      const mode = stops.find((s) => s.name === "Permission mode");
      if (!mode) problems.push(`at ${w} px Tab never reached the mode select`);
      else if (!mode.ringOn.startsWith("mode-menu")) problems.push(`at ${w} px the mode select's ring is on ${mode.ringOn}, not its box`);
      const inSight = stops.filter((s) => !s.covered);
      for (const name of ["Permission mode", "Workspace: project", "Check after edits", "+ New chat"])
        if (!inSight.some((s) => s.name === name)) problems.push(`at ${w} px no stop in sight named ${name}: ${JSON.stringify(inSight.map((s) => s.name))}`);
      for (const s of inSight) if (s.unringed.length > 0) problems.push(`at ${w} px ${s.tag} "${s.name}" shows no ring on its ${s.unringed.join(", ")} side`);
    }
    await resize(1100);
    if (problems.length > 0) throw new Error(problems.join("; "));
  });

  // The panel's checkboxes were the system's own; a title too long for its row must end in "…".
  await check("the workspace panel's checkboxes are the app's switches and a long chat title ends in an ellipsis, at 1100 and 860 px", async () => {
    if ((await session.driver.findElements(By.css("aside[aria-label=Workspace]"))).length === 0) await pressBarControl(session.driver, "Workspace: project");
    await waitFor(() => session.driver.findElement(By.css("aside[aria-label=Workspace] .workspace-check")), "the workspace panel");
    const problems = [];
    for (const w of WIDTHS) {
      await resize(w);
      const boxes = await session.driver.findElements(By.css("aside[aria-label=Workspace] input[type=checkbox]"));
      const drawnAs = (await drawn(boxes)).map((b) => [b.appearance, Math.round(b.width), Math.round(b.height)]);
      if (JSON.stringify(drawnAs) !== JSON.stringify([["none", 34, 20], ["none", 34, 20]]))
        problems.push(`the panel's checkboxes at ${w} px (appearance, width, height): ${JSON.stringify(drawnAs)}, not the switches' 34 × 20`);
      const row = await js(ROW, await session.driver.findElement(By.css("nav[aria-label=Chats] button.session")));
      if (!row.cut) throw new Error(`the chat's title "${row.text}" fits its row at ${w} px: no test of its end`);
      const end = endsInEllipsis(decodePng(await session.driver.takeScreenshot()), row);
      if (end !== null) problems.push(`the chat's title "${row.text}" at ${w} px: ${end}`);
      await shot(`workspace-sidebar-${w}`);
    }
    await resize(1100);
    await button("Hide workspace").click();
    if (problems.length > 0) throw new Error(problems.join("; "));
  });

  // The instructions chip named itself with aria-label on a plain span, which assistive technology
  // ignores: without its label it had no name at all.
  await check("every control of the top bar keeps its name as the bar drops labels and moves controls, and axe finds no control without one", async () => {
    const CONTROLS = `return [...document.querySelectorAll("header.topbar button, header.topbar select, header.topbar .instructions-chip, header.topbar .assistant-chip")]
      .filter((e) => e.getClientRects().length > 0 && !e.closest("[role=menu]"))`;
    const seen = new Set();
    const problems = [];
    const look = async (where) => {
      for (const e of await js(CONTROLS)) {
        const [name, cls] = [await e.getAccessibleName(), (await e.getAttribute("class")) ?? ""];
        if (!name.trim()) problems.push(`${where}: a ${await e.getTagName()}.${cls} without a name`);
        if (cls.includes("instructions-chip")) {
          if (!name.startsWith("Project instructions: ")) problems.push(`${where}: the instructions chip is named "${name}"`);
          seen.add(cls.includes("compact") ? "the instructions chip without its label" : "the instructions chip");
        }
        if (name === "More") seen.add("the More menu");
      }
      if (await js(`return !!document.querySelector("header .mode-menu.compact")`)) seen.add("the mode menu's shield alone");
      for (const v of await nameViolations()) problems.push(`${where}: axe ${v.rule} at ${v.where.join(", ")}`);
    };
    // At 760 px beside the panel the mode menu is its shield alone and the folder control has left.
    const states = [[1100, false], [1100, true], [860, true], [760, true]];
    for (const [w, panel] of states) {
      await resize(w);
      const open = (await session.driver.findElements(By.css("aside[aria-label=Workspace]"))).length > 0;
      if (open !== panel) await pressBarControl(session.driver, "Workspace: project");
      await sleep(250);
      await look(`at ${w} px${panel ? " beside the workspace panel" : ""}`);
      const more = await session.driver.findElements(By.css("header .topbar-more > button"));
      if (more.length > 0) {
        await more[0].click();
        await waitFor(() => session.driver.findElement(By.css("header [role=menu]")), "the More menu");
        for (const row of await session.driver.findElements(By.css("header [role=menu] [role^=menuitem]")))
          if (!(await row.getAccessibleName()).trim()) problems.push(`at ${w} px a row of the More menu without a name`);
        for (const v of await nameViolations()) problems.push(`at ${w} px, the More menu open: axe ${v.rule} at ${v.where.join(", ")}`);
        await (await session.driver.switchTo().activeElement()).sendKeys(webdriver.Key.ESCAPE);
      }
    }
    await resize(1100);
    if ((await session.driver.findElements(By.css("aside[aria-label=Workspace]"))).length > 0) await button("Hide workspace").click();
    for (const step of ["the instructions chip", "the instructions chip without its label", "the More menu", "the mode menu's shield alone"])
      if (!seen.has(step)) problems.push(`never saw ${step}`);
    if (problems.length > 0) throw new Error(problems.join("; "));
  });

  await check("a permission card's Allow once reads at 4.5:1 at least", async () => {
    await sendMessage(session.driver, "please write a note");
    await waitFor(() => button("Allow once"), "the write's card");
    for (const w of WIDTHS) {
      await resize(w);
      const found = await readable(".permission-dock button.primary", `the card at ${w} px`);
      equal(found.map((b) => b.name), ["Allow once"], "the card's primary buttons");
    }
    await resize(1100);
    await button("Don't allow").click();
    await replyEnded(waitFor, () => readReplies(session.driver), 2);
  });

  // "Stop all wasn't on." stayed above the banner saying it was on: an error about a state goes with it.
  await check("three banners: in their order, no raw time, a third of the column left to the transcript at least", async () => {
    const send = (line) => sendMessage(session.driver, line);
    await send("show me the links");
    await replyEnded(waitFor, () => readReplies(session.driver), 3);
    await send("/stop-all off");
    await waitFor(async () => (await banners()).some((b) => b.text.startsWith("Stop all wasn't on.")), "the error banner");
    await send("/stop-all on");
    await waitFor(async () => (await banners()).some((b) => b.label === "Stop all"), "the Stop all banner");
    equal((await banners()).map((b) => b.label ?? b.text), ["Stop all", "Schedules need attention"], "the banners once Stop all is on");
    // A link to a file the folder doesn't have: an error of its own, which stays.
    await session.driver.findElement(By.xpath("(//div[contains(@class,'msg assistant')])[last()]//a[.='the notes']")).click();
    await waitFor(async () => (await banners()).some((b) => b.text.startsWith("Couldn't open notes/plan.md")), "the link's error banner");
    const shown = await banners();
    equal(shown.map((b) => b.label ?? b.text.replace(/:.*Dismiss$/, ": …")), ["Couldn't open notes/plan.md: …", "Stop all", "Schedules need attention"], "the banners in order");
    const raw = shown.filter((b) => /\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(b.text));
    if (raw.length > 0) throw new Error(`a raw time in a banner: ${JSON.stringify(raw)}`);
    if (!shown[1].text.includes("yours (since ")) throw new Error(`the Stop all banner: ${shown[1].text}`);
    for (const [w, h] of [[1100, HEIGHT], [860, HEIGHT], [1100, 560]]) {
      await resize(w, h);
      const share = await js(`const main = document.querySelector("main.main").getBoundingClientRect().height;
        return { main, transcript: document.querySelector(".messages").getBoundingClientRect().height, banners: document.querySelector(".banners").getBoundingClientRect().height }`);
      if (share.transcript < share.main / 3) throw new Error(`at ${w}x${h} the transcript has ${share.transcript} of ${share.main} px (banners ${share.banners})`);
      await barOnOneRow(`with three banners at ${w}x${h}`);
      if (h === HEIGHT) await shot(`three-banners-${w}`);
    }
    await resize(1100);
  });

  // An error banner (a link that could not open, a failed stop) had no close and stayed for good.
  await check("an error banner is closed by the user; the others stay", async () => {
    await session.driver.findElement(By.xpath("//div[contains(@class,'banners')]/div[contains(@class,'error') and not(@aria-label)]/button[.='Dismiss']")).click();
    await waitFor(async () => (await banners()).map((b) => b.label ?? b.text).join("|") === "Stop all|Schedules need attention", "the error banner closed");
    await session.driver.findElement(By.xpath("//div[@aria-label='Stop all']/button[.='Resume']")).click();
    await waitFor(async () => !(await banners()).some((b) => b.label === "Stop all"), "Stop all lifted");
  });

  // "Choose the folder…" for a chat whose folder is gone was as faint as "Open a folder…".
  await check("a missing folder's Choose the folder… reads at 4.5:1 at least", async () => {
    const chat = await js(`return document.querySelector("nav[aria-label=Chats] button.session")?.getAttribute("title")`);
    const sessions = await (await fetch(hub.url + "/sessions", { headers: { Authorization: "Bearer devhub-test-token" } })).json();
    const id = (Array.isArray(sessions) ? sessions : sessions.sessions)[0].id;
    await js(`localStorage.setItem("larkspur.sessionWorkspaces", JSON.stringify({ [arguments[0]]: "ws-0000000000000000" }))`, id);
    await button("+ New chat").click();
    await (await waitFor(() => session.driver.findElement(By.xpath(`//nav[@aria-label='Chats']//button[@title=${JSON.stringify(chat)}]`)), "the chat")).click();
    const chip = await waitFor(() => session.driver.findElement(By.css("header button[aria-label$='(not found)']")), "the missing folder's chip");
    await chip.click();
    await waitFor(() => button("Choose the folder…"), "the missing folder in the panel");
    for (const w of WIDTHS) {
      await resize(w);
      const found = await readable(".workspace-panel button.primary", `the missing folder at ${w} px`);
      equal(found.map((b) => b.name), ["Choose the folder…"], "its primary buttons");
    }
    await resize(1100);
    await button("Hide workspace").click();
  });

  await check("the organisation select reads at 4.5:1 at least", async () => {
    await button("Settings").click();
    await (await waitFor(() => session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[normalize-space(.)='Velmor account']")), "the settings")).click();
    await waitFor(() => session.driver.findElement(By.css("select[aria-label=Organization]")), "the organisation select");
    for (const w of WIDTHS) {
      await resize(w);
      await readable("select[aria-label=Organization]", `the organisation select at ${w} px`);
      equal(await js(`return getComputedStyle(document.querySelector("select[aria-label=Organization]")).webkitAppearance`), "none", "its appearance");
      await readable(".kob-pane button.secondary, .kob-pane button.primary", `the account pane's buttons at ${w} px`);
      await js(`document.querySelector("select[aria-label=Organization]").scrollIntoView({ block: "center" })`);
      await shot(`settings-account-${w}`);
    }
    await resize(1100);
    // "Disconnect" and "Go to Velmor account" were square buttons the size of their text.
    await drawnAsButton("Disconnect");
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[normalize-space(.)='Integrations']")).click();
    await waitFor(() => button("Go to Velmor account"), "the Integrations section's way to the account");
    await drawnAsButton("Go to Velmor account");
    await readable(".kob-pane button.secondary", "Go to Velmor account");
    await shot("settings-integrations-1100");
  });

  // The token field and the search box were the system's bare inputs, the filter's tabs and the
  // pager its grey buttons, the app sheet's close a system button; the settings' close scrolled
  // away with the section, cut off at the top of the window.
  await check("the Integrations section's fields, tabs, pager and closes are drawn as the app's, the close stays in reach, at 1100 and 860 px", async () => {
    const apps = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24].map((n) => ({
      slug: `tool${n}`, name: `Tool ${String(n).padStart(2, "0")}`, description: "A tool of the stand-in catalogue", category: "Other", connected: false, tools: 2, triggers: 0,
    }));
    const catalog = await (await fetch(hub.url + "/kob/catalog", { headers: { Authorization: "Bearer devhub-test-token" } })).json();
    await fetch(hub.url + "/_devhub/kob", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ catalog: [...catalog, ...apps] }) });
    await button("Go to Velmor account").click();
    const org = await waitFor(async () => {
      const s = await session.driver.findElement(By.css("select[aria-label=Organization]"));
      return (await s.isEnabled()) ? s : undefined;
    }, "the organisation select");
    await org.findElement(By.xpath("option[.='Acme']")).click();
    await waitFor(async () => (await org.getAttribute("value")) !== "", "the organisation chosen");
    await session.driver.findElement(By.xpath("//nav[@aria-label='Settings sections']//button[normalize-space(.)='Integrations']")).click();
    const search = await waitFor(() => session.driver.findElement(By.css("input[aria-label='Search apps']")), "the apps' search box");
    const token = await session.driver.findElement(By.xpath("//label[contains(., 'Enterprise Action Token')]//input"));
    await waitFor(() => session.driver.findElement(By.css("nav[aria-label=Pages]")), "the pager");
    const scroller = `let e = document.querySelector("section.integrations");
      while (e && !(e.scrollHeight > e.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(e).overflowY))) e = e.parentElement;
      return e;`;
    // Every fault is told, not only the first.
    const problems = [];
    const expect = async (body) => {
      try {
        await body();
      } catch (e) {
        problems.push(e.message);
      }
    };
    for (const w of WIDTHS) {
      await resize(w);
      await js(`(function () { ${scroller} })().scrollTop = 0`);
      await expect(() => drawnAsFields([token, search], `the token field and the search box at ${w} px`));
      const tabs = await drawn(await session.driver.findElements(By.css("[role=tablist][aria-label=Show] [role=tab]")));
      const boxed = tabs.filter((t) => t.border !== "0px none" || t.background !== "rgba(0, 0, 0, 0)");
      if (tabs.length !== 2 || boxed.length > 0) problems.push(`the filter's tabs at ${w} px are not the app's text tabs: ${JSON.stringify(tabs)}`);
      await shot(`settings-integrations-${w}`);
      await js(`(function () { ${scroller} })().scrollTop = 1e6`);
      await sleep(150);
      for (const name of ["Previous", "Next"]) await expect(() => drawnAsButton(name));
      const close = await js(`const b = document.querySelector("button[aria-label='Close settings']"); const r = b.getBoundingClientRect();
        const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return { top: r.top, bottom: r.bottom, reachable: !!top && b.contains(top) }`);
      if (!(close.top >= 0 && close.bottom <= HEIGHT && close.reachable)) problems.push(`the settings' close at the section's end at ${w} px: ${JSON.stringify(close)}`);
      await shot(`settings-integrations-end-${w}`);
      await js(`(function () { ${scroller} })().scrollTop = 0`);
      await button("About Gmail").click();
      const sheet = await waitFor(() => session.driver.findElement(By.css("[role=dialog][aria-label=Gmail]")), "the app sheet");
      const sheetClose = await sheet.findElement(By.css("button[aria-label=Close]"));
      const [c] = await drawn([sheetClose]);
      const inside = await js(`const [s, b] = [arguments[0].getBoundingClientRect(), arguments[1].getBoundingClientRect()];
        return b.left >= s.left && b.right <= s.right && b.top >= s.top && b.bottom <= s.bottom`, sheet, sheetClose);
      if (!(c.border === "0px none" && Math.round(c.width) === 30 && Math.round(c.height) === 30 && inside))
        problems.push(`the app sheet's close at ${w} px is not the app's icon button inside the sheet: ${JSON.stringify({ ...c, inside })}`);
      await shot(`settings-integrations-sheet-${w}`);
      await sheetClose.click();
      await waitFor(async () => (await session.driver.findElements(By.css("[role=dialog][aria-label=Gmail]"))).length === 0, "the sheet closed");
    }
    await resize(1100);
    if (problems.length > 0) throw new Error(problems.join("; "));
  });
} finally {
  await session?.stop().catch(() => undefined);
  hub.stop();
  removeProfile(root);
}

checks.finish("all layout window checks passed");
