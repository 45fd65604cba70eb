"""The browser driver program's own checks: its address rule, its request limits, its one answer
line, and its sessions played against the stand-in Playwright of stand_in/.

    python3 -m unittest browser_driver_test     (LARKSPUR_BROWSER_DRIVER names the program)
"""

import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.environ.get("LARKSPUR_BROWSER_DRIVER", os.path.join(HERE, "../../src/proc/browser_driver.py"))
sys.path.insert(0, os.path.join(HERE, "stand_in"))

spec = importlib.util.spec_from_file_location("browser_driver", DRIVER)
driver = importlib.util.module_from_spec(spec)
spec.loader.exec_module(driver)

import playwright.sync_api as stand_in  # noqa: E402  (the stand-in, found through sys.path)

PUBLIC = "93.184.216.34"
NAMES = {
    "example.com": [PUBLIC],
    "cdn.example": ["151.101.1.1"],
    "inside.example": ["192.168.1.10"],
    "mixed.example": [PUBLIC, "10.0.0.5"],
    "empty.example": [],
    "hub.example": ["10.1.2.3"],
    "fonts.googleapis.com": ["142.250.1.1"],
}


class Resolver:
    """Answers from NAMES and counts the questions; other names don't resolve."""

    def __init__(self):
        self.asked = []

    def __call__(self, host):
        self.asked.append(host)
        if host not in NAMES:
            raise OSError("Name or service not known")
        return NAMES[host]


PRIVATE = "{} is on a private network: only public pages and this computer's own servers"


class AddressRule(unittest.TestCase):
    def test_reasons(self):
        prefixes = ["", "https://hub.example/p/"]
        cases = [
            # the page's own address
            ("", True, "only http(s) pages (no scheme isn't)"),
            ("example.com", True, "only http(s) pages (no scheme isn't)"),
            ("ftp://example.com/x", True, "only http(s) pages (ftp isn't)"),
            ("data:text/html,hi", True, "only http(s) pages (data isn't)"),
            ("http://[::1", True, "not a web address"),
            ("http://user:pw@example.com/", True, "an address with a user or password in it"),
            ("http://user@example.com/", True, "an address with a user or password in it"),
            ("http:///path", True, "an address without a host"),
            ("  https://EXAMPLE.com./a  ", True, ""),
            ("HTTPS://example.com", True, ""),
            # this computer's own servers
            ("http://localhost:3000/", True, ""),
            ("http://app.localhost/", True, ""),
            ("http://127.0.0.1:8080/", True, ""),
            ("http://127.9.9.9/", True, ""),
            ("http://[::1]:5173/", True, ""),
            ("http://[::ffff:127.0.0.1]/", True, ""),
            # private, link-local and other unreachable addresses
            ("http://192.168.1.10/", True, PRIVATE.format("192.168.1.10")),
            ("http://10.0.0.1/", True, PRIVATE.format("10.0.0.1")),
            ("http://172.16.0.1/", True, PRIVATE.format("172.16.0.1")),
            ("http://169.254.169.254/latest/meta-data", True, PRIVATE.format("169.254.169.254")),
            ("http://100.64.0.1/", True, PRIVATE.format("100.64.0.1")),
            ("http://0.0.0.0:8000/", True, PRIVATE.format("0.0.0.0")),
            ("http://[fe80::1%25eth0]/", True, PRIVATE.format("fe80::1%25eth0")),
            ("http://[fd00::1]/", True, PRIVATE.format("fd00::1")),
            ("http://[::ffff:10.0.0.1]/", True, PRIVATE.format("::ffff:10.0.0.1")),
            ("http://[::ffff:8.8.8.8]/", True, ""),
            ("http://8.8.8.8/", True, ""),
            # names, by what they resolve to
            ("https://example.com/", True, ""),
            ("https://inside.example/", True, PRIVATE.format("inside.example")),
            ("https://mixed.example/", True, PRIVATE.format("mixed.example")),
            ("https://empty.example/", True, PRIVATE.format("empty.example")),
            ("https://nowhere.example/", True, "nowhere.example doesn't resolve"),
            # prefixes pass unchecked; an empty prefix passes nothing
            ("https://hub.example/p/abc", True, ""),
            ("https://hub.example/api", True, PRIVATE.format("hub.example")),
            # a page's own requests may be addresses the page makes itself
            ("data:image/png;base64,AAAA", False, ""),
            ("BLOB:https://example.com/1", False, ""),
            ("about:blank", False, ""),
            ("javascript:alert(1)", False, "only http(s) pages (javascript isn't)"),
        ]
        for address, page, reason in cases:
            with self.subTest(address=address, page=page):
                self.assertEqual(driver.allowed(address, prefixes, Resolver(), {}, page), reason)

    def test_each_host_is_judged_once_per_page(self):
        resolver, cache = Resolver(), {}
        for _ in range(3):
            self.assertEqual(driver.allowed("https://example.com/a", [], resolver, cache, True), "")
        self.assertEqual(driver.allowed("https://inside.example/", [], resolver, cache, False),
                         PRIVATE.format("inside.example"))
        # Once judged private, a host is refused with the short reason.
        self.assertEqual(driver.allowed("https://inside.example/b", [], resolver, cache, False),
                         "inside.example is on a private network")
        self.assertEqual(resolver.asked, ["example.com", "inside.example"])
        # A name that doesn't resolve is asked again next time.
        driver.allowed("https://nowhere.example/", [], resolver, cache, False)
        driver.allowed("https://nowhere.example/", [], resolver, cache, False)
        self.assertEqual(resolver.asked.count("nowhere.example"), 2)


class RequestLimits(unittest.TestCase):
    def test_max_chars(self):
        for given, expected in [(None, 8000), (0, 8000), (100, 500), (20000, 12000), (9000, 9000),
                                (9000.0, 9000), ("9000", 8000), (True, 8000)]:
            with self.subTest(given=given):
                request = {} if given is None else {"max_chars": given}
                self.assertEqual(driver.max_chars_of(request), expected)

    def test_moments(self):
        for request, expected in [
            ({"moments_ms": [500, 0, 500, 2000, 3000]}, [0, 500, 2000]),
            ({"moments_ms": [1200]}, [1200]),
            ({"moments_ms": []}, [0]),
            ({"moments_ms": ["x", 1.5, True], "wait_ms": 250}, [250]),
            ({"wait_ms": 700}, [700]),
            ({}, [0]),
        ]:
            with self.subTest(request=request):
                self.assertEqual(driver.moments_of(request), expected)

    def test_viewport(self):
        self.assertEqual(driver.viewport_of({}), (driver.DESKTOP, "desktop"))
        self.assertEqual(driver.viewport_of({"viewport": ""}), (driver.DESKTOP, "desktop"))
        self.assertEqual(driver.viewport_of({"viewport": "mobile"}), (driver.MOBILE, "mobile"))
        self.assertEqual(driver.viewport_of({"viewport": "tablet"}), (driver.DESKTOP, "tablet"))


def run_driver(request_bytes, *, files=True):
    """Runs the program as the native side does: isolated, with the system's interpreter."""
    with tempfile.TemporaryDirectory() as folder:
        if not files:
            done = subprocess.run([sys.executable, "-I", DRIVER], input=request_bytes,
                                  capture_output=True, timeout=60, cwd=folder)
            return done.stdout
        request, answer = os.path.join(folder, "request.json"), os.path.join(folder, "answer.json")
        with open(request, "wb") as f:
            f.write(request_bytes)
        subprocess.run([sys.executable, "-I", DRIVER, request, answer], capture_output=True,
                       timeout=60, cwd=folder, check=True)
        with open(answer, "rb") as f:
            return f.read()


class CommandLine(unittest.TestCase):
    def test_one_answer_line_whatever_happens(self):
        cases = [
            (b"", "refused: only http(s) pages (no scheme isn't)"),
            (b"[1, 2]", "refused: only http(s) pages (no scheme isn't)"),
            (b'{"url": "http://192.168.1.10/"}', "refused: " + PRIVATE.format("192.168.1.10")),
            (b'{"url": "http://[fe80::1]/"}', "refused: " + PRIVATE.format("fe80::1")),
            (b"{not json", "the browser failed: JSONDecodeError: Expecting property name enclosed "
                           "in double quotes: line 1 column 2 (char 1)"),
            (b"\xff\xfe", "the browser failed: UnicodeDecodeError: 'utf-8' codec can't decode "
                          "byte 0xff in position 0: invalid start byte"),
        ]
        # Isolated, the program finds no Playwright but the interpreter's own (if it has one).
        found = subprocess.run([sys.executable, "-I", "-c", "import playwright"], capture_output=True)
        if found.returncode != 0:
            cases.append((b'{"url": "http://8.8.8.8/"}',
                          "the browser failed: ModuleNotFoundError: No module named 'playwright'"))
        for request, error in cases:
            with self.subTest(request=request):
                for files in (True, False):
                    out = run_driver(request, files=files)
                    self.assertTrue(out.endswith(b"\n"))
                    self.assertEqual(out.count(b"\n"), 1)
                    self.assertEqual(json.loads(out), {"ok": False, "error": error})


def page_script(text="", build=None, height=900, overflow=0, fits=True):
    """How the stand-in page answers the driver's scripts."""

    def evaluate(script, arg, page):
        if script == driver.TEXT_SCRIPT:
            return text[:arg]
        if script == driver.BUILD_SCRIPT:
            return build or {"libraries": [], "fonts": [], "effects": {}}
        if script == driver.HEIGHT_SCRIPT:
            return height
        if script == driver.OVERFLOW_SCRIPT:
            return overflow
        if script == driver.SHRINK_SCRIPT:
            if not fits:
                return None
            return {"data": "J" * 10, "width": 800, "height": 500}
        if script == driver.SCROLL_SCRIPT:
            return None
        raise AssertionError("an unknown script")

    return evaluate


class Sessions(unittest.TestCase):
    def play(self, request, pages, selectors=(), **script):
        scenario = stand_in.Scenario(pages, page_script(**script), selectors)
        stand_in.SCENARIO = scenario
        answer = driver.answer_for(json.dumps(request), Resolver())
        self.assertEqual(scenario.closed, 1, "the browser is closed in every case")
        return answer, scenario

    def test_fetch_reads_the_page_and_blocks_private_requests(self):
        many = ["http://10.0.0.{}/{}".format(i, "p" * 300) for i in range(12)]
        pages = {
            "https://example.com/": {
                "title": "T" * 400,
                "requests": [
                    ("http://192.168.1.5/cam.jpg", "image"),
                    ("data:image/png;base64,AAAA", "image"),
                    ("https://cdn.example/gsap.min.js", "script"),
                    ("https://fonts.googleapis.com/css2?family=Inter:wght@400|Roboto+Mono&display=swap",
                     "stylesheet"),
                    ("https://cdn.example/frame", "document"),
                ] + [(m, "image") for m in many],
                "console": [("log", "hello"), ("error", "E" * 400)] + [("error", "x")] * 12,
                "page_errors": ["boom"],
            },
            "https://cdn.example/frame": {"status": 200},
        }
        answer, scenario = self.play(
            {"url": "https://example.com/", "max_chars": 20000}, pages, text="w" * 13000,
            build={"libraries": ["React"], "fonts": ["Geist"], "effects": {"sticky": 2}})
        self.assertTrue(answer["ok"], answer)
        value = answer["value"]
        self.assertEqual(value["url"], "https://example.com/")
        self.assertEqual(value["status"], 200)
        self.assertEqual(value["title"], "T" * 300)
        self.assertEqual(len(value["text"]), 12000)
        self.assertTrue(value["cut"])
        self.assertEqual(value["libraries"], ["GSAP", "React"])
        self.assertEqual(value["fonts"], ["Geist", "Inter", "Roboto Mono"])
        self.assertEqual(value["effects"], {"sticky": 2})
        self.assertEqual(value["blocked"][0], "http://192.168.1.5/cam.jpg")
        self.assertEqual(len(value["blocked"]), 10)
        self.assertTrue(all(len(b) <= 200 for b in value["blocked"]))
        self.assertEqual(len(value["console_errors"]), 10)
        self.assertEqual(value["console_errors"][0], "E" * 300)
        self.assertEqual(value["console_errors"][-1], "x")
        routed = {address: what for address, _, what in scenario.routed}
        self.assertEqual(routed["http://192.168.1.5/cam.jpg"], "abort:blockedbyclient")
        self.assertEqual(routed["data:image/png;base64,AAAA"], "continue")
        self.assertEqual(routed["https://cdn.example/gsap.min.js"], "continue")
        self.assertEqual(routed["https://cdn.example/frame"], "fulfill")
        # Documents are fetched without following redirects.
        self.assertTrue(all(options["max_redirects"] == 0 for _, options in scenario.fetches))
        self.assertEqual(scenario.contexts, [{
            "viewport": {"width": 1440, "height": 900}, "device_scale_factor": 1,
            "is_mobile": False, "has_touch": False, "service_workers": "block",
            "accept_downloads": False, "java_script_enabled": True, "ignore_https_errors": False}])
        self.assertEqual(scenario.evaluated[0], (driver.TEXT_SCRIPT, 12001))

    def test_text_of_exactly_max_chars_is_not_cut(self):
        pages = {"https://example.com/": {"busy": True}}  # still loading: read as it is
        answer, _ = self.play({"url": "https://example.com/", "max_chars": 600}, pages, text="a" * 600)
        self.assertEqual(answer["value"]["text"], "a" * 600)
        self.assertFalse(answer["value"]["cut"])
        self.assertNotIn("blocked", answer["value"])

    def test_a_redirect_to_a_private_address_is_stopped(self):
        pages = {"https://example.com/": {"status": 302, "location": "http://10.0.0.1/admin"}}
        answer, scenario = self.play({"url": "https://example.com/"}, pages)
        self.assertEqual(answer, {"ok": False, "error": "the page didn't open: "
                                  "net::ERR_BLOCKED_BY_CLIENT at http://10.0.0.1/admin"})
        self.assertEqual(scenario.routed[-1], ("http://10.0.0.1/admin", "document",
                                               "abort:blockedbyclient"))

    def test_a_page_under_a_prefix_opens_wherever_it_is(self):
        pages = {"https://hub.example/p/site": {"title": "mine"}}
        answer, _ = self.play({"url": "https://hub.example/p/site",
                               "prefixes": ["https://hub.example/p/", 5]}, pages)
        self.assertEqual(answer["value"]["title"], "mine")

    def test_failures(self):
        pages = {
            "https://example.com/": {"goto_error": "net::ERR_NAME_NOT_RESOLVED\nCall log: x" + "y" * 400},
            "https://cdn.example/": {"fetch_error": "socket hang up\nmore"},
        }
        answer, _ = self.play({"url": "https://example.com/"}, pages)
        self.assertEqual(answer["error"], "the page didn't open: net::ERR_NAME_NOT_RESOLVED")
        answer, scenario = self.play({"url": "https://cdn.example/"}, pages)
        self.assertEqual(scenario.routed, [("https://cdn.example/", "document", "abort:failed")])
        self.assertTrue(answer["error"].startswith("the page didn't open: "))

        def broken(script, arg, page):
            raise ValueError("v" * 400)

        scenario = stand_in.Scenario({"https://example.com/": {}}, broken)
        stand_in.SCENARIO = scenario
        answer = driver.answer_for('{"url": "https://example.com/"}', Resolver())
        self.assertEqual(answer, {"ok": False, "error": "the browser failed: ValueError: " + "v" * 300})
        self.assertEqual(scenario.closed, 1)

    def test_screenshot_moments_and_names(self):
        pages = {"https://example.com/": {}}
        answer, scenario = self.play(
            {"url": "https://example.com/", "action": "screenshot",
             "moments_ms": [500, 0, 500, 2000, 3000], "scroll_y": 300}, pages, overflow=-5)
        value = answer["value"]
        self.assertEqual([i["label"] for i in value["images"]],
                         ["desktop at 0 ms", "desktop at 500 ms", "desktop at 2000 ms"])
        self.assertEqual(value["images"][0], {"label": "desktop at 0 ms", "mime": "image/jpeg",
                                              "data": "J" * 10, "width": 800, "height": 500})
        self.assertEqual(value["viewport"], "desktop")
        self.assertEqual(value["overflow_x"], 0)
        self.assertIsInstance(value["took_s"], float)
        self.assertEqual(len(scenario.waits), 2)
        self.assertTrue(0 < scenario.waits[0] <= 500 and 1000 < scenario.waits[1] <= 2000)
        self.assertIn((driver.SCROLL_SCRIPT, 300), scenario.evaluated)
        shrinks = [arg for script, arg in scenario.evaluated if script == driver.SHRINK_SCRIPT]
        self.assertEqual([(s["side"], s["budget"]) for s in shrinks], [(1600, 320000)] * 3)

    def test_screenshot_regions(self):
        pages = {"https://example.com/": {}}
        answer, scenario = self.play(
            {"url": "https://example.com/", "action": "screenshot", "viewport": "mobile",
             "full_page": True, "image_side": 800, "image_chars": 5000}, pages, height=844 * 10)
        self.assertEqual([i["label"] for i in answer["value"]["images"]], ["mobile"])
        self.assertEqual(scenario.screenshots[0][1]["clip"],
                         {"x": 0, "y": 0, "width": 390, "height": 844 * 4})
        self.assertTrue(scenario.screenshots[0][1]["full_page"])
        self.assertEqual(scenario.contexts[0]["user_agent"], driver.MOBILE_AGENT)
        self.assertEqual(scenario.contexts[0]["device_scale_factor"], 2)
        self.assertTrue(scenario.contexts[0]["has_touch"])
        shrink = [arg for script, arg in scenario.evaluated if script == driver.SHRINK_SCRIPT][0]
        self.assertEqual((shrink["side"], shrink["budget"]), (800, 5000))

        _, scenario = self.play({"url": "https://example.com/", "action": "screenshot",
                                 "selector": "#hero"}, pages, selectors=["#hero"])
        self.assertEqual(scenario.screenshots[0][0], "element #hero")
        # Nothing matches in time: the page itself is captured.
        _, scenario = self.play({"url": "https://example.com/", "action": "screenshot",
                                 "selector": "#gone"}, pages)
        self.assertEqual(scenario.screenshots[0][0], "page")

    def test_a_capture_that_never_fits_fails_the_whole_answer(self):
        answer, _ = self.play({"url": "https://example.com/", "action": "screenshot"},
                              {"https://example.com/": {}}, fits=False)
        self.assertEqual(answer, {"ok": False, "error": "the browser failed: DidNotFit: the "
                                  "screenshot didn't fit in its size even made small"})


if __name__ == "__main__":
    unittest.main()
