"""Larkspur's browser driver: opens one web page in a headless Chromium and reads it or captures it.

    python -I browser_driver.py REQUEST ANSWER

reads the request (a JSON object) from the file REQUEST and writes the answer, one JSON line, to
the file ANSWER; with fewer arguments it reads standard input and writes standard output. Whatever
happens, exactly one answer line is written: {"ok": true, "value": ...} or {"ok": false, "error":
"..."}.

Only the standard library is imported at start; Playwright is imported when a page is opened, so
the address rule works without it. Pages on private networks are refused unless they are on this
computer or under one of the request's prefixes, and so is every request a page makes there.
"""

import base64
import ipaddress
import json
import socket
import sys
import time
import urllib.parse

DESKTOP = {"width": 1440, "height": 900, "scale": 1, "mobile": False}
MOBILE = {"width": 390, "height": 844, "scale": 2, "mobile": True}
MOBILE_AGENT = (
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1"
)
LOAD_MS = 30000
QUIET_MS = 4000
SELECTOR_MS = 10000
FULL_PAGE_SCREENS = 4
ERRORS_KEPT = 10
ERROR_CHARS = 300
TITLE_CHARS = 300
BLOCKED_KEPT = 10
ADDRESS_CHARS = 200
FONTS_KEPT = 20
MOMENTS_KEPT = 3
MAX_CHARS = 8000
MAX_CHARS_RANGE = (500, 12000)
IMAGE_SIDE = 1600
IMAGE_CHARS = 320000
SELF_MADE = ("data:", "blob:", "about:")

# Libraries named by the addresses a page loads: a mark in the lower-cased address, and its name.
ADDRESS_MARKS = [
    ("gsap", "GSAP"),
    ("scrolltrigger", "GSAP ScrollTrigger"),
    ("three.", "Three.js"),
    ("/three@", "Three.js"),
    ("/three/", "Three.js"),
    ("lenis", "Lenis"),
    ("locomotive", "Locomotive Scroll"),
    ("framer-motion", "Framer Motion"),
    ("framerusercontent", "Framer (site)"),
    ("swiper", "Swiper"),
    ("lottie", "Lottie"),
    ("splinetool", "Spline"),
    ("@rive-app", "Rive"),
    ("animejs", "anime.js"),
    ("/aos@", "AOS"),
    ("aos.css", "AOS"),
    ("barba", "Barba.js"),
    ("webflow", "Webflow"),
    ("motion.dev", "Motion"),
    ("/motion@", "Motion"),
    ("jquery", "jQuery"),
    ("tailwind", "Tailwind CSS"),
    ("alpinejs", "Alpine.js"),
    ("_next/", "Next.js"),
    ("_nuxt/", "Nuxt"),
]

# Web-font services whose stylesheet addresses name their families in "family=" parts.
FONT_HOSTS = ("fonts.googleapis.com", "fonts.bunny.net", "fonts.coollabs.io", "fonts.loli.net")

# The page's readable text, gathered in the page up to a limit of characters.
TEXT_SCRIPT = r"""(limit) => {
  const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "SVG", "CANVAS", "IFRAME",
                        "HEAD", "META", "LINK"]);
  const BLOCK = new Set(["P", "BLOCKQUOTE", "FIGCAPTION", "TD", "TH", "BUTTON"]);
  let out = "";
  // Each piece is cut to what is left, so a huge page costs little more than the limit.
  const add = (s) => { if (out.length < limit) out += s.slice(0, limit - out.length); };
  const collapse = (s) => s.replace(/\s+/g, " ").trim();
  const textOf = (el) => (typeof el.innerText === "string" ? el.innerText : el.textContent) || "";
  const hidden = (el) => {
    const style = window.getComputedStyle(el);
    return style.display === "none" || style.visibility === "hidden";
  };
  const walk = (el) => {
    if (out.length >= limit) return;
    const tag = String(el.tagName).toUpperCase();
    if (SKIP.has(tag) || hidden(el)) return;
    const heading = /^H([1-6])$/.exec(tag);
    if (heading) {
      add("\n" + "#".repeat(Number(heading[1])) + " " + textOf(el).trim() + "\n");
      return;
    }
    if (tag === "LI") { add("- " + collapse(textOf(el)) + "\n"); return; }
    if (BLOCK.has(tag)) { add(collapse(textOf(el)) + "\n"); return; }
    let pending = "";
    const flush = () => {
      const piece = collapse(pending);
      pending = "";
      if (piece) add(piece + "\n");
    };
    for (const node of el.childNodes) {
      if (out.length >= limit) return;
      if (node.nodeType === 3) pending += node.nodeValue;
      else if (node.nodeType === 1) { flush(); walk(node); }
    }
    flush();
  };
  if (document.body) walk(document.body);
  return out.replace(/\n{3,}/g, "\n\n").trim();
}"""

# What the page is built with: libraries and site builders, its loaded fonts, and its effects.
BUILD_SCRIPT = r"""() => {
  const w = window;
  const root = document.documentElement;
  const body = document.body;
  const has = (name) => typeof w[name] !== "undefined" && w[name] !== null;
  const q = (selector) => document.querySelector(selector) !== null;
  const reactProps = () => Array.from(body ? body.querySelectorAll("*") : []).slice(0, 200)
    .some((el) => Object.keys(el).some((k) => k.startsWith("__react")));
  const tailwind = () => {
    const pattern = /(^|\s)(flex|grid|px-\d|py-\d|text-(sm|lg|xl)|bg-[a-z]+-\d{2,3}|rounded-(md|lg|xl|full))(\s|$)/;
    const marked = Array.from(document.querySelectorAll("[class]")).slice(0, 400)
      .filter((el) => pattern.test(el.getAttribute("class") || ""));
    return marked.length > 20;
  };
  const generator = () => Array.from(document.querySelectorAll('meta[name="generator"]'))
    .some((m) => (m.getAttribute("content") || "").includes("Framer"));
  const tests = [
    ["GSAP", () => has("gsap") || has("TweenMax")],
    ["GSAP ScrollTrigger", () => has("ScrollTrigger") || Boolean(w.gsap && w.gsap.plugins && w.gsap.plugins.scrollTrigger)],
    ["Three.js", () => has("THREE") || has("__THREE__")],
    ["Lenis", () => has("Lenis") || has("lenis") || root.classList.contains("lenis")],
    ["Locomotive Scroll", () => has("LocomotiveScroll") || q("[data-scroll-container]")],
    ["Framer Motion", () => q("[data-framer-appear-id]") || q("[data-projection-id]")],
    ["Framer (site)", () => q("[data-framer-name]") || q("[data-framer-component-type]") || generator()],
    ["Webflow", () => has("Webflow") || root.hasAttribute("data-wf-site")],
    ["Swiper", () => has("Swiper") || q(".swiper")],
    ["Lottie", () => has("lottie") || has("bodymovin") || q("lottie-player") || q("dotlottie-player")],
    ["Spline", () => q("spline-viewer")],
    ["Rive", () => has("rive") || q('canvas[class*="rive"]')],
    ["anime.js", () => has("anime")],
    ["AOS", () => has("AOS") || q("[data-aos]")],
    ["Barba.js", () => has("barba") || q("[data-barba]")],
    ["Splitting.js", () => has("Splitting")],
    ["Alpine.js", () => has("Alpine")],
    ["jQuery", () => has("jQuery")],
    ["Next.js", () => has("__NEXT_DATA__") || has("next") || document.getElementById("__next") !== null],
    ["React", () => has("React") || q("[data-reactroot]") || reactProps()],
    ["Nuxt", () => has("__NUXT__") || has("$nuxt")],
    ["Vue", () => has("Vue") || has("__VUE__") || q("[data-v-app]")],
    ["Svelte", () => q('[class*="svelte-"]')],
    ["Astro", () => q("astro-island")],
    ["Tailwind CSS", tailwind],
  ];
  const libraries = [];
  for (const [name, test] of tests) {
    try { if (test()) libraries.push(name); } catch (e) { /* a test that throws finds nothing */ }
  }

  const fonts = [];
  try {
    for (const face of document.fonts) {
      if (face.status !== "loaded") continue;
      const family = String(face.family).replace(/["']/g, "");
      if (family && !fonts.includes(family)) fonts.push(family);
      if (fonts.length >= 20) break;
    }
  } catch (e) { /* no font list */ }

  const effects = {};
  const count = (name, n) => { if (n) effects[name] = (effects[name] || 0) + n; };
  const elements = [root, body].filter(Boolean)
    .concat(Array.from(body ? body.querySelectorAll("*") : [])).slice(0, 3000);
  for (const el of elements) {
    const s = window.getComputedStyle(el);
    const backdrop = s.backdropFilter || s.webkitBackdropFilter || "none";
    const clip = s.backgroundClip || s.webkitBackgroundClip || "";
    const durations = String(s.transitionDuration || "0s").split(",").map((d) => d.trim());
    count("backdrop-filter (glass)", backdrop !== "none" ? 1 : 0);
    count("mix-blend-mode", s.mixBlendMode && s.mixBlendMode !== "normal" ? 1 : 0);
    count("gradients", String(s.backgroundImage || "").includes("gradient") ? 1 : 0);
    count("CSS animations", s.animationName && s.animationName !== "none" ? 1 : 0);
    count("transitions", durations.some((d) => d && d !== "0s") ? 1 : 0);
    count("sticky", s.position === "sticky" ? 1 : 0);
    count("3D transforms", String(s.transform || "").startsWith("matrix3d") ? 1 : 0);
    count("blur filter", String(s.filter || "").includes("blur") ? 1 : 0);
    count("clip-path", s.clipPath && s.clipPath !== "none" ? 1 : 0);
    count("gradient text", clip === "text" ? 1 : 0);
  }
  const snap = window.getComputedStyle(root).scrollSnapType;
  count("scroll-snap", snap && snap !== "none" ? 1 : 0);
  count("canvas", document.querySelectorAll("canvas").length);
  count("video", document.querySelectorAll("video").length);
  return { libraries, fonts, effects };
}"""

SCROLL_SCRIPT = "(y) => window.scrollTo(0, y)"
HEIGHT_SCRIPT = "() => document.documentElement.scrollHeight"
OVERFLOW_SCRIPT = (
    "() => Math.max(0, document.documentElement.scrollWidth - window.innerWidth)"
)

# Makes one PNG capture fit: JPEG at falling qualities, then smaller, for up to six rounds.
SHRINK_SCRIPT = r"""async ({ png, side, budget }) => {
  const image = new Image();
  await new Promise((resolve, reject) => {
    image.onload = resolve;
    image.onerror = () => reject(new Error("the capture couldn't be read"));
    image.src = "data:image/png;base64," + png;
  });
  const w = image.naturalWidth, h = image.naturalHeight;
  let scale = Math.min(1, side / Math.max(w, h, 1));
  for (let round = 0; round < 6; round++) {
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const ctx = canvas.getContext("2d");
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
    for (const quality of [0.82, 0.72, 0.6, 0.5, 0.4]) {
      const url = canvas.toDataURL("image/jpeg", quality);
      const data = url.slice(url.indexOf(",") + 1);
      if (data.length <= budget) return { data, width: canvas.width, height: canvas.height };
    }
    scale *= 0.75;
  }
  return null;
}"""


class DidNotFit(Exception):
    """A capture too large for its budget even after every round of shrinking."""


def first_line(error):
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def resolve(host):
    """The host's distinct addresses for stream sockets, sorted."""
    infos = socket.getaddrinfo(host, None, type=socket.SOCK_STREAM)
    return sorted({info[4][0] for info in infos})


def is_fit(text):
    """A loopback or globally reachable address; anything that does not parse is unfit."""
    try:
        address = ipaddress.ip_address(str(text).split("%", 1)[0])
    except ValueError:
        return False
    if address.version == 6 and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    return address.is_loopback or address.is_global


def allowed(address, prefixes, resolver, cache, page):
    """Why the address may not be opened, or "" when it may.

    `page` is true for the page itself and false for the requests it makes; `cache` remembers,
    per page, the verdict on each host already judged."""
    address = address.strip()
    if not page and address.lower().startswith(SELF_MADE):
        return ""
    if any(p and address.startswith(p) for p in prefixes):
        return ""
    try:
        parts = urllib.parse.urlsplit(address)
        host = parts.hostname or ""
        user, password = parts.username, parts.password
    except ValueError:
        return "not a web address"
    scheme = parts.scheme.lower()
    if scheme not in ("http", "https"):
        return "only http(s) pages ({} isn't)".format(scheme or "no scheme")
    if user is not None or password is not None:
        return "an address with a user or password in it"
    host = host.lower()
    if host.endswith("."):
        host = host[:-1]
    if not host:
        return "an address without a host"
    if host in cache:
        return "" if cache[host] else "{} is on a private network".format(host)
    if host == "localhost" or host.endswith(".localhost"):
        return ""
    try:
        addresses = [str(ipaddress.ip_address(host.strip("[]").split("%", 1)[0]))]
    except ValueError:
        try:
            addresses = list(resolver(host))
        except Exception:
            return "{} doesn't resolve".format(host)
    fit = bool(addresses) and all(is_fit(a) for a in addresses)
    cache[host] = fit
    if not fit:
        return "{} is on a private network: only public pages and this computer's own servers".format(
            host
        )
    return ""


def whole(value):
    """An integer value of the request, or None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return None


def text_value(request, key):
    value = request.get(key)
    return value if isinstance(value, str) else ""


def max_chars_of(request):
    n = whole(request.get("max_chars")) or MAX_CHARS
    return max(MAX_CHARS_RANGE[0], min(MAX_CHARS_RANGE[1], n))


def moments_of(request):
    given = request.get("moments_ms")
    moments = sorted({m for m in map(whole, given) if m is not None}) if isinstance(given, list) else []
    if not moments:
        return [whole(request.get("wait_ms")) or 0]
    return moments[:MOMENTS_KEPT]


def viewport_of(request):
    """The viewport's settings and its label."""
    name = text_value(request, "viewport")
    if not name:
        return DESKTOP, "desktop"
    return (MOBILE if name == "mobile" else DESKTOP), name


def libraries_of_addresses(addresses):
    found = set()
    for address in addresses:
        lowered = address.lower()
        for mark, name in ADDRESS_MARKS:
            if mark in lowered:
                found.add(name)
    return found


def fonts_of_addresses(addresses):
    found = set()
    for address in addresses:
        try:
            parts = urllib.parse.urlsplit(address)
        except ValueError:
            continue
        if (parts.hostname or "") not in FONT_HOSTS:
            continue
        for part in parts.query.split("&"):
            if not part.startswith("family="):
                continue
            for name in urllib.parse.unquote_plus(part[len("family="):]).split("|"):
                name = name.split(":", 1)[0].strip()
                if name:
                    found.add(name)
    return found


class Session:
    """One page in one browser context, every request of which passes the address rule."""

    def __init__(self, playwright, request, prefixes, resolver, cache):
        self.prefixes = prefixes
        self.resolver = resolver
        self.cache = cache
        self.blocked = []
        self.loaded = []
        self.errors = []
        settings, self.label = viewport_of(request)
        self.settings = settings
        self.browser = playwright.chromium.launch(headless=True)
        options = {
            "viewport": {"width": settings["width"], "height": settings["height"]},
            "device_scale_factor": settings["scale"],
            "is_mobile": settings["mobile"],
            "has_touch": settings["mobile"],
            "service_workers": "block",
            "accept_downloads": False,
            "java_script_enabled": True,
            "ignore_https_errors": False,
        }
        if settings["mobile"]:
            options["user_agent"] = MOBILE_AGENT
        self.context = self.browser.new_context(**options)
        self.context.route("**/*", self.route)
        self.page = self.context.new_page()
        self.page.on("console", self.on_console)
        self.page.on("pageerror", self.on_page_error)
        self.page.on("download", self.on_download)

    def keep_error(self, text):
        if len(self.errors) < ERRORS_KEPT:
            self.errors.append(str(text)[:ERROR_CHARS])

    def on_console(self, message):
        if message.type == "error":
            self.keep_error(message.text)

    def on_page_error(self, error):
        self.keep_error("page error: {}".format(getattr(error, "message", None) or error))

    def on_download(self, download):
        try:
            download.cancel()
        except Exception:
            pass

    def route(self, route):
        request = route.request
        address = request.url
        reason = allowed(address, self.prefixes, self.resolver, self.cache, False)
        if reason:
            if len(self.blocked) < BLOCKED_KEPT:
                self.blocked.append(address[:ADDRESS_CHARS])
            route.abort("blockedbyclient")
            return
        if address.strip().lower().startswith(SELF_MADE):
            route.continue_()
            return
        self.loaded.append(address)
        if request.resource_type != "document":
            route.continue_()
            return
        # Documents are fetched here without following redirects, so that every next address of a
        # redirect comes back through the rule instead of the browser following it unchecked.
        try:
            response = route.fetch(max_redirects=0, timeout=LOAD_MS)
        except Exception as error:
            self.keep_error(
                "{}: {}".format(address[:ADDRESS_CHARS], first_line(error)[:ADDRESS_CHARS])
            )
            route.abort()
            return
        route.fulfill(response=response)

    def open(self, address):
        response = self.page.goto(address, wait_until="load", timeout=LOAD_MS)
        try:
            self.page.wait_for_load_state("networkidle", timeout=QUIET_MS)
        except Exception:
            pass  # a page that keeps loading is read as it is
        return {
            "url": self.page.url,
            "status": response.status if response is not None else None,
            "title": (self.page.title() or "")[:TITLE_CHARS],
        }

    def tail(self, value):
        value["console_errors"] = list(self.errors)
        if self.blocked:
            value["blocked"] = list(self.blocked)
        return value

    def fetch(self, request, address):
        max_chars = max_chars_of(request)
        value = self.open(address)
        text = self.page.evaluate(TEXT_SCRIPT, max_chars + 1) or ""
        build = self.page.evaluate(BUILD_SCRIPT) or {}
        libraries = set(build.get("libraries") or []) | libraries_of_addresses(self.loaded)
        fonts = set(build.get("fonts") or []) | fonts_of_addresses(self.loaded)
        value.update(
            {
                "text": text[:max_chars],
                "cut": len(text) > max_chars,
                "libraries": sorted(libraries),
                "fonts": sorted(fonts)[:FONTS_KEPT],
                "effects": build.get("effects") or {},
            }
        )
        return self.tail(value)

    def capture(self, request, full_page):
        selector = text_value(request, "selector")
        if selector:
            try:
                return self.page.locator(selector).first.screenshot(
                    type="png", scale="css", animations="allow", timeout=SELECTOR_MS
                )
            except Exception:
                pass  # nothing matched in time: the page itself is captured
        if full_page:
            height = min(
                int(self.page.evaluate(HEIGHT_SCRIPT) or 0),
                FULL_PAGE_SCREENS * self.settings["height"],
            )
            clip = {"x": 0, "y": 0, "width": self.settings["width"], "height": max(1, height)}
            return self.page.screenshot(
                type="png", scale="css", animations="allow", full_page=True, clip=clip
            )
        return self.page.screenshot(type="png", scale="css", animations="allow")

    def screenshot(self, request, address):
        side = whole(request.get("image_side")) or IMAGE_SIDE
        budget = whole(request.get("image_chars")) or IMAGE_CHARS
        full_page = request.get("full_page") is True
        started = time.monotonic()
        value = self.open(address)
        loaded = time.monotonic()
        scroll_y = whole(request.get("scroll_y")) or 0
        if scroll_y:
            self.page.evaluate(SCROLL_SCRIPT, scroll_y)
        moments = moments_of(request)
        captures = []
        for moment in moments:
            left_ms = moment - (time.monotonic() - loaded) * 1000
            if left_ms > 0:
                self.page.wait_for_timeout(left_ms)
            name = "{} at {} ms".format(self.label, moment) if len(moments) > 1 else self.label
            captures.append((name, self.capture(request, full_page)))
        overflow = max(0, int(self.page.evaluate(OVERFLOW_SCRIPT) or 0))
        blank = self.context.new_page()
        images = []
        for name, png in captures:
            fitted = blank.evaluate(
                SHRINK_SCRIPT,
                {"png": base64.b64encode(png).decode("ascii"), "side": side, "budget": budget},
            )
            if not fitted:
                raise DidNotFit("the screenshot didn't fit in its size even made small")
            images.append(
                {
                    "label": name,
                    "mime": "image/jpeg",
                    "data": fitted["data"],
                    "width": fitted["width"],
                    "height": fitted["height"],
                }
            )
        value.update(
            {
                "viewport": self.label,
                "images": images,
                "overflow_x": overflow,
                "took_s": round(time.monotonic() - started, 1),
            }
        )
        return self.tail(value)

    def close(self):
        try:
            self.browser.close()
        except Exception:
            pass


def carry_out(request, resolver, playwright_module=None):
    """The answer to one request, as a dict."""
    address = text_value(request, "url")
    prefixes = request.get("prefixes")
    prefixes = [p for p in prefixes if isinstance(p, str)] if isinstance(prefixes, list) else []
    cache = {}  # one verdict per host for the whole page
    reason = allowed(address, prefixes, resolver, cache, True)
    if reason:
        return {"ok": False, "error": "refused: {}".format(reason)}
    if playwright_module is None:
        import playwright.sync_api as playwright_module
    playwright_error = playwright_module.Error
    try:
        with playwright_module.sync_playwright() as playwright:
            session = Session(playwright, request, prefixes, resolver, cache)
            try:
                if request.get("action") == "screenshot":
                    value = session.screenshot(request, address)
                else:
                    value = session.fetch(request, address)
            finally:
                session.close()
    except playwright_error as error:
        return {"ok": False, "error": "the page didn't open: {}".format(first_line(error)[:ERROR_CHARS])}
    return {"ok": True, "value": value}


def answer_for(text, resolver=resolve, playwright_module=None):
    try:
        request = json.loads(text or "{}")
        if not isinstance(request, dict):
            request = {}
        return carry_out(request, resolver, playwright_module)
    except Exception as error:
        return {
            "ok": False,
            "error": "the browser failed: {}: {}".format(type(error).__name__, str(error)[:ERROR_CHARS]),
        }


def answer_line(answer):
    # Page texts may hold lone surrogates, which UTF-8 can't carry.
    return (json.dumps(answer, ensure_ascii=False) + "\n").encode("utf-8", errors="replace")


def main(argv):
    to_files = len(argv) >= 3
    try:
        if to_files:
            with open(argv[1], "rb") as f:
                text = f.read().decode("utf-8")
        else:
            text = sys.stdin.buffer.read().decode("utf-8")
        answer = answer_for(text)
    except Exception as error:
        answer = {
            "ok": False,
            "error": "the browser failed: {}: {}".format(type(error).__name__, str(error)[:ERROR_CHARS]),
        }
    line = answer_line(answer)
    if to_files:
        with open(argv[2], "wb") as f:
            f.write(line)
    else:
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
