"""The part of Playwright's synchronous interface the browser driver uses, played from a scenario.

A test sets SCENARIO to a Scenario: the pages by address (what each answers, the requests it
makes, its console), how `evaluate` answers, and which selectors match. Everything the driver does
through this interface is recorded on the scenario for the test to look at.
"""

SCENARIO = None


class Error(Exception):
    pass


class TimeoutError(Error):
    pass


class Scenario:
    def __init__(self, pages=None, evaluate=None, selectors=()):
        self.pages = pages or {}
        self.evaluate = evaluate or (lambda script, arg, page: None)
        self.selectors = set(selectors)
        self.contexts = []  # the options of each new context
        self.routed = []  # (address, resource type, what the driver did)
        self.fetches = []  # the options of each route.fetch
        self.screenshots = []  # (what was captured, options)
        self.waits = []
        self.evaluated = []  # (script, arg)
        self.closed = 0


class _Message:
    def __init__(self, type_, text):
        self.type = type_
        self.text = text


class _Request:
    def __init__(self, url, resource_type):
        self.url = url
        self.resource_type = resource_type


class _Response:
    def __init__(self, status, location=None):
        self.status = status
        self.headers = {"location": location} if location else {}


class _Route:
    def __init__(self, scenario, url, resource_type):
        self.scenario = scenario
        self.request = _Request(url, resource_type)
        self.done = None

    def _record(self, what):
        self.done = what
        self.scenario.routed.append((self.request.url, self.request.resource_type, what))

    def abort(self, error_code="failed"):
        self._record("abort:" + error_code)

    def continue_(self):
        self._record("continue")

    def fetch(self, **options):
        self.scenario.fetches.append((self.request.url, options))
        page = self.scenario.pages.get(self.request.url, {})
        if page.get("fetch_error"):
            raise Error(page["fetch_error"])
        return _Response(page.get("status", 200), page.get("location"))

    def fulfill(self, response):
        self._record("fulfill")
        self.response = response


class _Locator:
    def __init__(self, page, selector):
        self.page = page
        self.selector = selector

    @property
    def first(self):
        return self

    def screenshot(self, **options):
        if self.selector not in self.page.scenario.selectors:
            raise TimeoutError("Timeout {}ms exceeded.".format(options.get("timeout")))
        self.page.scenario.screenshots.append(("element " + self.selector, options))
        return b"element png"


class _Page:
    def __init__(self, context):
        self.context = context
        self.scenario = context.scenario
        self.handlers = {}
        self._url = "about:blank"

    def on(self, event, handler):
        self.handlers.setdefault(event, []).append(handler)

    def _emit(self, event, value):
        for handler in self.handlers.get(event, []):
            handler(value)

    def goto(self, url, wait_until=None, timeout=None):
        current = url
        for _ in range(10):
            route = _Route(self.scenario, current, "document")
            self.context.handler(route)
            if route.done.startswith("abort"):
                raise Error("net::ERR_BLOCKED_BY_CLIENT at {}\nCall log:\n  - navigating".format(current))
            if route.done == "fulfill" and 300 <= route.response.status < 400:
                current = route.response.headers["location"]
                continue
            break
        page = self.scenario.pages.get(current, {})
        if page.get("goto_error"):
            raise Error(page["goto_error"])
        self._url = current
        for address, kind in page.get("requests", []):
            self.context.handler(_Route(self.scenario, address, kind))
        for type_, text in page.get("console", []):
            self._emit("console", _Message(type_, text))
        for text in page.get("page_errors", []):
            self._emit("pageerror", Error(text))
        return _Response(page.get("status", 200))

    def wait_for_load_state(self, state=None, timeout=None):
        if self.scenario.pages.get(self._url, {}).get("busy"):
            raise TimeoutError("Timeout {}ms exceeded.".format(timeout))

    @property
    def url(self):
        return self._url

    def title(self):
        return self.scenario.pages.get(self._url, {}).get("title", "")

    def evaluate(self, script, arg=None):
        self.scenario.evaluated.append((script, arg))
        return self.scenario.evaluate(script, arg, self)

    def screenshot(self, **options):
        self.scenario.screenshots.append(("page", options))
        return b"page png"

    def locator(self, selector):
        return _Locator(self, selector)

    def wait_for_timeout(self, ms):
        self.scenario.waits.append(ms)


class _Context:
    def __init__(self, scenario, options):
        self.scenario = scenario
        self.options = options
        self.handler = None

    def route(self, pattern, handler):
        self.handler = handler

    def new_page(self):
        return _Page(self)


class _Browser:
    def __init__(self, scenario):
        self.scenario = scenario

    def new_context(self, **options):
        self.scenario.contexts.append(options)
        return _Context(self.scenario, options)

    def close(self):
        self.scenario.closed += 1


class _Chromium:
    def launch(self, headless=True):
        if not headless:
            raise Error("the driver must launch headless")
        return _Browser(SCENARIO)


class _Playwright:
    chromium = _Chromium()


class _Manager:
    def __enter__(self):
        return _Playwright()

    def __exit__(self, *exc):
        return False


def sync_playwright():
    return _Manager()
