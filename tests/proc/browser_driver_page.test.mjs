// The scripts the browser driver runs inside a page, run here in a DOM of jsdom (from the front
// end's dependencies): the readable text and the page's build.
//   node --test browser_driver_page.test.mjs   (LARKSPUR_BROWSER_DRIVER names the program)

import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const { JSDOM } = createRequire(path.join(root, "ui/package.json"))("jsdom");
const program = fs.readFileSync(
  process.env.LARKSPUR_BROWSER_DRIVER ?? path.join(root, "src/proc/browser_driver.py"),
  "utf8",
);

function script(name) {
  const found = new RegExp(`^${name} = r"""([\\s\\S]*?)"""`, "m").exec(program);
  assert.ok(found, `${name} is in the program`);
  return found[1];
}

function page(html, setup = () => {}) {
  const dom = new JSDOM(html, { runScripts: "outside-only" });
  setup(dom.window);
  // Through JSON, so the page's own arrays and objects compare as plain ones.
  return (name, arg) => JSON.parse(JSON.stringify(dom.window.eval(`(${script(name)})`)(arg)));
}

test("the readable text: headings, lists, blocks, loose text, nothing hidden", () => {
  const run = page(`<html><head><title>t</title><style>.gone{display:none}</style></head><body>
    <h2>  A   title </h2>
    <p>one
       two</p>
    <div>loose <b>bold</b> tail<script>var secret = 1</script><style>p{}</style></div>
    <ul><li>first   item</li><li>second</li></ul>
    <div class="gone">display none</div><div style="visibility:hidden">visibility hidden</div>
    <noscript>no</noscript><template>tpl</template><iframe></iframe>
    <blockquote>q</blockquote><table><tr><th>h</th><td>d</td></tr></table><button>Go</button>
    <div>x</div><br><br><br><div>y</div>
  </body></html>`);
  assert.equal(
    run("TEXT_SCRIPT", 8000),
    "## A   title\none two\nloose\nbold\ntail\n- first item\n- second\nq\nh\nd\nGo\nx\ny",
  );
});

test("the readable text stops at its limit", () => {
  const run = page(`<body><p>${"a".repeat(5000)}</p><p>${"b".repeat(5000)}</p></body>`);
  assert.equal(run("TEXT_SCRIPT", 501), "a".repeat(501));
  assert.equal(run("TEXT_SCRIPT", 5003), "a".repeat(5000) + "\nbb");
  assert.equal(page("<html></html>")("TEXT_SCRIPT", 10), "");
});

test("the page's build: libraries by their signals, effects by element", () => {
  const tailwind = Array.from({ length: 21 }, () => `<span class="flex px-4">t</span>`).join("");
  const run = page(
    `<html class="lenis" data-wf-site="1"><body>
      <div id="__next" data-aos="fade"></div><div class="swiper"></div><astro-island></astro-island>
      <canvas class="rive-canvas"></canvas><video></video><video></video>
      <div style="position: sticky">s</div>${tailwind}
    </body></html>`,
    (w) => {
      w.gsap = { plugins: { scrollTrigger: {} } };
      w.jQuery = () => {};
      w.Vue = {};
      Object.defineProperty(w, "THREE", { get() { throw new Error("no"); } });
    },
  );
  const build = run("BUILD_SCRIPT");
  assert.deepEqual(build.libraries, [
    "GSAP", "GSAP ScrollTrigger", "Lenis", "Webflow", "Swiper", "Rive", "AOS", "jQuery", "Next.js",
    "Vue", "Astro", "Tailwind CSS",
  ]);
  assert.deepEqual(build.fonts, []);
  assert.equal(build.effects.sticky, 1);
  assert.equal(build.effects.canvas, 1);
  assert.equal(build.effects.video, 2);
  assert.equal(build.effects.gradients, undefined);
});

test("twenty Tailwind-like elements are not yet Tailwind", () => {
  const spans = Array.from({ length: 20 }, () => `<span class="rounded-lg">t</span>`).join("");
  assert.deepEqual(page(`<body>${spans}</body>`)("BUILD_SCRIPT").libraries, []);
});
