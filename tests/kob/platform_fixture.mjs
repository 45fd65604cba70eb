// A stand-in for the hosted platform on loopback HTTPS, for the window tests: its web app, its
// sign-in host, the integration provider and an outside site, told apart by host name (every name
// ends in .localhost, which resolves to loopback). The certificate comes from an authority the test
// makes with openssl.
//
//   const platform = await startPlatform(dir);   // platform.port, platform.caFile, platform.state
//
// state.layout picks the connections page the platform shows ("new", "old" or "none"),
// state.offered the apps its pages offer, state.authorize what the provider does ("return": its
// consent page on an outside host and back, "link": a provider link, "stall": nothing).

import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer as createPlainServer } from "node:http";
import { createServer } from "node:https";
import { join } from "node:path";

export const HOSTS = {
  platform: "kob.localhost",
  app: "app.kob.localhost",
  login: "login.kob.localhost",
  integration: "int.localhost",
  outside: "mail.localhost",
  elsewhere: "elsewhere.localhost",
};

function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Larkspur window test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${HOSTS.app}`);
  const names = [...Object.values(HOSTS), `connect.${HOSTS.integration}`].map((h) => `DNS:${h}`).join(",");
  writeFileSync(join(dir, "server.ext"), `subjectAltName=${names}\nextendedKeyUsage=serverAuth\n`);
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext");
  return { caFile: join(dir, "ca.pem"), cert: readFileSync(join(dir, "server.pem")), key: readFileSync(join(dir, "server.key")) };
}

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;
const after = (url, ms = 60) => `<script>setTimeout(() => location.assign(${JSON.stringify(url)}), ${ms})</script>`;
const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);

export async function startPlatform(dir) {
  const tls = makeCertificates(dir);
  const state = {
    layout: "new",
    offered: ["gmail"],
    connected: new Set(),
    authorize: "return",
    requests: [],
  };
  let port = 0;
  let plainPort = 0;
  const origin = (host) => `https://${host}:${port}`;
  // The outside site's pages over plain http, on a port of their own.
  const plainOrigin = (host) => `http://${host}:${plainPort}`;

  function platformPage(url, signedIn) {
    const p = url.pathname;
    if (!signedIn) return { status: 302, location: `${origin(HOSTS.login)}/signin` };
    if (p === "/velmor_plus/home") return { body: page("KOB", "<h1>KOB home</h1>") };
    if (p === "/velmor_plus/organization_switcher")
      return {
        body: page("Switch", `<a href="/velmor_plus/organization_switcher/update/7" aria-label="Switch organization: Acme">Acme</a>`),
      };
    if (p === "/velmor_plus/organization_switcher/update/7") return { status: 302, location: "/velmor_plus/home" };
    if (p === "/velmor_plus/unified_tools") {
      if (state.layout !== "new") return { status: 302, location: "/velmor_plus/home" };
      const cards = state.offered
        .map((app) => `<div data-controller="composio-connect" data-composio-connect-integration-type-value="${app}">
            <img alt="${cap(app)}" src="data:,"><span>${cap(app)}</span>
            <button data-action="click->composio-connect#connectIntegration"
              onclick="window.open('${origin(HOSTS.integration)}/authorize?app=${app}', '_blank', 'width=500,height=600')">Connect</button>
          </div>`)
        .join("");
      return {
        body: page("Tools & Integrations", `<div data-controller="connections-filter">
          <button data-action="click->composio-toolkit-picker#startObserver"
            onclick="document.getElementById('picker').hidden = false">Browse Agent Apps</button>
          <div id="picker" hidden data-controller="composio-toolkit-picker">
            <input type="search" data-composio-toolkit-picker-target="searchInput">${cards}</div></div>`),
      };
    }
    if (p === "/velmor_plus/unified_tools/content") {
      const apps = [...state.connected]
        .map((app) => `<div data-tool-type="agent_app" data-tool-id="composio:${app}" data-status="connected" data-search-name="${cap(app)}"></div>`)
        .join("");
      return { body: page("Agent apps", `<div data-controller="connections-filter">${apps}</div>`) };
    }
    if (p === "/velmor_plus/connections") {
      if (state.layout === "none") return { status: 302, location: "/velmor_plus/home" };
      const choices = state.offered.map((app) => `<label><input type="radio" name="application" value="${app}">${cap(app)}</label>`).join("");
      return {
        body: page("Connections", `<a href="/velmor_plus/connections/new"
            onclick="event.preventDefault(); document.getElementById('new-clipper-connection').hidden = false">Create connection</a>
          <form id="new-clipper-connection" hidden onsubmit="event.preventDefault();
              document.getElementById('chosen').value = this.querySelector('input:checked').value;
              document.getElementById('connections_side_panel').hidden = false">${choices}</form>
          <div id="connections_side_panel" hidden><form method="get" action="${origin(HOSTS.integration)}/authorize" target="_blank">
            <input type="hidden" id="chosen" name="app"><input name="connection[display_name]"></form></div>`),
      };
    }
    if (p === "/velmor_plus/settings/integrations/batch_connection_status") {
      const status = Object.fromEntries([...state.connected].map((app) => [`composio:${app}`, { connected: true }]));
      return { body: JSON.stringify(status), type: "application/json" };
    }
    if (p === "/velmor_plus/bridge-probe")
      return {
        body: page("Probe", `<script>
          const handlers = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.larkspur);
          const call = { larkspur: "call", id: 1, cmd: "open_kob", args: { path: "/velmor_plus/probe-ran" } };
          window.postMessage(call, "*");
          try { window.webkit.messageHandlers.larkspur.postMessage(call); } catch (e) {}
          setTimeout(() => location.assign("${origin(HOSTS.elsewhere)}/away?token=secret"), 50);
          setTimeout(() => location.assign("file:///etc/hostname"), 400);
          setTimeout(() => location.assign("larkspur-app://localhost/index.html"), 500);
          const frame = (src) => {
            const f = document.createElement("iframe");
            f.src = src;
            document.body.appendChild(f);
          };
          setTimeout(() => frame("${origin(HOSTS.elsewhere)}/framed"), 700);
          setTimeout(() => frame("${plainOrigin(HOSTS.elsewhere)}/framed-http"), 800);
          setTimeout(() => location.assign("${plainOrigin(HOSTS.elsewhere)}/away-http?token=secret"), 1000);
          setTimeout(() => location.assign("/velmor_plus/probe-result?handlers=" + handlers), 1500);
        </script>`),
      };
    if (p === "/velmor_plus/probe-result") return { body: page("Probe result", "<h1>done</h1>") };
    return { status: 404, body: page("Not found", "not found") };
  }

  function answer(req) {
    const host = (req.headers.host ?? "").replace(/:\d+$/, "");
    const url = new URL(req.url, origin(host));
    const cookie = req.headers.cookie ?? "";
    state.requests.push({ host, path: url.pathname, search: url.search, cookie });
    if (host === HOSTS.app) return platformPage(url, /(^|; )kob_session=1/.test(cookie));
    if (host === HOSTS.login) {
      if (url.pathname === "/device")
        return {
          body: page("Sign in", "<h1>Signed in to KOB</h1>"),
          cookies: [`kob_session=1; Domain=${HOSTS.platform}; Path=/; Secure; HttpOnly`],
        };
      return { body: page("Sign in", "<h1>Sign in</h1>") };
    }
    if (host === HOSTS.integration) {
      const app = url.searchParams.get("app") ?? "";
      if (url.pathname === "/authorize") {
        if (state.authorize === "link") return { body: page("Provider", after(`https://${HOSTS.integration}/link/abc123`)) };
        if (state.authorize === "stall") return { body: page("Provider", "<h1>Waiting</h1>") };
        return { body: page("Provider", after(`${origin(HOSTS.outside)}/consent?app=${app}`)) };
      }
      if (url.pathname === "/callback") {
        state.connected.add(app);
        return { body: page("Provider", after(`${origin(HOSTS.app)}/velmor_plus/home`)) };
      }
    }
    if (host === HOSTS.outside && url.pathname === "/consent")
      return { body: page("Consent", after(`${origin(HOSTS.integration)}/callback?app=${url.searchParams.get("app")}`)) };
    if (host === HOSTS.elsewhere) return { body: page("Elsewhere", "<h1>elsewhere</h1>") };
    return { status: 404, body: page("Not found", "not found") };
  }

  const server = createServer({ cert: tls.cert, key: tls.key }, (req, res) => {
    const a = answer(req);
    const headers = { "Content-Type": a.type ?? "text/html; charset=utf-8" };
    if (a.location) headers.Location = a.location;
    if (a.cookies) headers["Set-Cookie"] = a.cookies;
    res.writeHead(a.status ?? 200, headers);
    res.end(a.body ?? "");
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "::", resolve); // both loopbacks: ".localhost" names resolve to ::1 and 127.0.0.1
  });
  port = server.address().port;
  const plain = createPlainServer((req, res) => {
    const host = (req.headers.host ?? "").replace(/:\d+$/, "");
    const url = new URL(req.url, plainOrigin(host));
    state.requests.push({ host, path: url.pathname, search: url.search, cookie: req.headers.cookie ?? "", plain: true });
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(page("Plain", "<h1>plain http</h1>"));
  });
  await new Promise((resolve, reject) => {
    plain.once("error", reject);
    plain.listen(0, "::", resolve);
  });
  plainPort = plain.address().port;
  return {
    port,
    caFile: tls.caFile,
    state,
    origin,
    plainOrigin,
    saw: (host, path) => state.requests.filter((r) => r.host === host && r.path === path),
    stop: () => {
      server.closeAllConnections();
      plain.closeAllConnections();
      return Promise.all([new Promise((resolve) => server.close(resolve)), new Promise((resolve) => plain.close(resolve))]);
    },
  };
}
