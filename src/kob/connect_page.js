// The connect page script: evaluated in the platform window after every finished page load on the
// web app host. It walks the platform's own pages up to the app's Connect button, keeping its goal
// in the page's session storage across loads, and reports a dead end by navigating to
// /__larkspur/connect/{problem} (the window has no other way back to the program). It acts only on
// the web app host's pages and clicks only when exactly one card or choice is the app.
(async () => {
  const HOST = "__WEB_APP_HOST__";
  if (location.protocol !== "https:" || location.hostname !== HOST) return;
  const KEY = "larkspur-connect";
  let goal = null;
  try {
    goal = JSON.parse(sessionStorage.getItem(KEY));
  } catch (e) {
    goal = null;
  }
  if (!goal || typeof goal !== "object") return;

  const SWITCHER = "/velmor_plus/organization_switcher";
  const CONNECTIONS = "/velmor_plus/unified_tools";
  const OLD = "/velmor_plus/connections";
  const path = location.pathname;

  const save = () => sessionStorage.setItem(KEY, JSON.stringify(goal));
  const report = (problem) => {
    sessionStorage.removeItem(KEY);
    location.assign("/__larkspur/connect/" + problem + "?at=" + encodeURIComponent(path));
  };
  const go = (url, want) => {
    goal.want = want === undefined ? null : want;
    save();
    location.assign(url);
  };
  const toOld = (offered) => {
    goal.old = true;
    goal.offered = goal.offered === true || offered === true;
    go(OLD, OLD);
  };
  const neither = () => report(goal.offered === true ? "not_offered" : "moved");
  const wait = (find, limit = 8000) =>
    new Promise((resolve) => {
      const started = Date.now();
      const tick = () => {
        let found = null;
        try {
          found = find();
        } catch (e) {
          found = null;
        }
        if (found || Date.now() - started > limit) resolve(found || null);
        else setTimeout(tick, 150);
      };
      tick();
    });
  const norm = (text) =>
    String(text == null ? "" : text)
      .toLowerCase()
      .replace(/[^a-z0-9]/g, "");
  const words = (el, attr) => (el.getAttribute(attr) || "").split(/\s+/);
  const hasWord = (el, attr, word) => words(el, attr).includes(word);
  const withWord = (root, attr, word) =>
    Array.from(root.querySelectorAll("[" + attr + "]")).filter((el) => hasWord(el, attr, word));
  const textOf = (el) => el.innerText || el.textContent || "";

  // The platform sent the window somewhere else than the script asked.
  if (goal.want && path !== goal.want) {
    if (goal.want === CONNECTIONS && !goal.old) toOld(false);
    else neither();
    return;
  }
  goal.want = null;
  goal.hops = (typeof goal.hops === "number" ? goal.hops : 0) + 1;
  if (goal.hops > 8) {
    report("moved");
    return;
  }
  save();

  if (goal.org && !goal.switched) {
    if (path !== SWITCHER) {
      go(SWITCHER, SWITCHER);
      return;
    }
    goal.switched = true;
    save();
    const label = "Switch organization: " + goal.org;
    const link = Array.from(document.querySelectorAll("a[href]")).find(
      (a) => a.getAttribute("href").includes("organization_switcher/update") && a.getAttribute("aria-label") === label,
    );
    if (link) go(link.href, null);
    else go(CONNECTIONS + "?tab=agent_apps", CONNECTIONS);
    return;
  }

  if (goal.old) {
    if (path !== OLD) {
      go(OLD, OLD);
      return;
    }
  } else if (path !== CONNECTIONS) {
    go(CONNECTIONS + "?tab=agent_apps", CONNECTIONS);
    return;
  }

  if (goal.old) {
    sessionStorage.removeItem(KEY);
    const create = await wait(
      () =>
        Array.from(document.querySelectorAll("a[href]")).find((a) =>
          a.getAttribute("href").endsWith("/velmor_plus/connections/new"),
        ) || Array.from(document.querySelectorAll("a")).find((a) => textOf(a).includes("Create connection")),
    );
    if (!create) {
      neither();
      return;
    }
    create.click();
    if (!goal.slug) return;
    const form = await wait(() => document.getElementById("new-clipper-connection"));
    if (!form) {
      neither();
      return;
    }
    const choices = Array.from(form.querySelectorAll('input[name="application"]'));
    let matches = choices.filter((c) => c.value === goal.slug);
    if (matches.length === 0) matches = choices.filter((c) => norm(c.value) === norm(goal.slug));
    if (matches.length === 0) {
      report("not_offered");
      return;
    }
    if (matches.length > 1) {
      matches[0].scrollIntoView({ block: "center" });
      matches[0].focus();
      return;
    }
    matches[0].checked = true;
    if (typeof form.requestSubmit === "function") form.requestSubmit();
    else form.submit();
    const field = await wait(() => {
      const panel = document.getElementById("connections_side_panel");
      return panel && panel.querySelector('input[name="connection[display_name]"]');
    });
    if (!field) return;
    if (field.form) field.form.target = "_self";
    if (!field.value && goal.name) {
      field.value = goal.name;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    field.focus();
    if (field.form && field.value) {
      if (typeof field.form.requestSubmit === "function") field.form.requestSubmit();
      else field.form.submit();
    }
    return;
  }

  // The new layout: the app's names, whole and without the vendor's first word.
  const whole = [norm(goal.slug), norm(goal.name)].filter((n) => n);
  const loose = [];
  for (const parts of [String(goal.slug || "").split("_"), String(goal.name || "").split(/\s+/)]) {
    const kept = parts.filter((p) => p);
    if (kept.length > 1) {
      const n = norm(kept.slice(1).join(""));
      if (n) loose.push(n);
    }
  }
  let picker = null;
  const cardsNamed = (names) =>
    withWord(picker, "data-controller", "composio-connect").filter((card) => {
      const img = card.querySelector("img[alt]");
      const own = [norm(card.getAttribute("data-composio-connect-integration-type-value")), norm(img && img.alt)];
      return own.some((n) => n && names.includes(n));
    });
  const findCards = () => {
    const exact = cardsNamed(whole);
    if (exact.length) return { cards: exact, exact: true };
    const near = cardsNamed(loose);
    if (near.length) return { cards: near, exact: false };
    return null;
  };
  // The web view blocks windows that the script's own clicks open; for a while such a window
  // opens here instead, so the authorization runs in this window.
  const armPopups = () => {
    const original = window.open;
    const until = Date.now() + 5000;
    window.open = function (url, ...rest) {
      const opened = original.call(window, url, ...rest);
      if (!opened && url && Date.now() <= until) {
        try {
          const target = new URL(String(url), location.href);
          if (target.protocol === "https:") location.assign(target.href);
        } catch (e) {
          // not a URL: nothing opens
        }
      }
      return opened;
    };
  };

  const browse = await wait(
    () =>
      document.querySelector('[data-action*="composio-toolkit-picker#startObserver"]') ||
      Array.from(document.querySelectorAll("button")).find((b) => textOf(b).toLowerCase().includes("browse agent apps")),
  );
  if (!browse) {
    toOld(withWord(document, "data-controller", "connections-filter").length > 0);
    return;
  }
  if (!goal.slug) {
    sessionStorage.removeItem(KEY);
    browse.click();
    return;
  }
  browse.click();
  picker = await wait(() => withWord(document, "data-controller", "composio-toolkit-picker")[0]);
  if (!picker) {
    toOld(false);
    return;
  }
  const search =
    picker.querySelector('[data-composio-toolkit-picker-target="searchInput"]') ||
    picker.querySelector('input[type="search"], input[type="text"]');
  const queries = [];
  const name = String(goal.name || "");
  for (const q of [name, String(goal.slug).replace(/_/g, " "), name.split(/\s+/).filter((w) => w).slice(1).join(" ")]) {
    if (q.trim() && !queries.includes(q)) queries.push(q);
  }
  let found = null;
  for (const q of queries) {
    if (search) {
      search.value = q;
      search.dispatchEvent(new Event("input", { bubbles: true }));
    }
    found = await wait(findCards, 5000);
    if (found) break;
  }
  if (!found) {
    toOld(true);
    return;
  }
  sessionStorage.removeItem(KEY);
  const card = found.cards[0];
  const button = card.querySelector('[data-action*="connectIntegration"]');
  const target = button || card;
  target.scrollIntoView({ block: "center" });
  target.style.outline = "2px solid #ff5a50";
  target.style.outlineOffset = "2px";
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "0");
  target.focus();
  if (button && found.exact && found.cards.length === 1) {
    armPopups();
    button.click();
  }
})();
