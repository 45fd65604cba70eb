import { describe, expect, it } from "vitest";
import { FakeNative } from "./fake_native";
import { HubRequestError, createHubRest, hubRelay, type HubMethod, type HubRest } from "./hub";

interface Sent {
  method: HubMethod;
  path: string;
  body?: unknown;
  hubUrl?: string;
  args: number;
}

function recorder(answer: unknown = null) {
  const sent: Sent[] = [];
  const rest = createHubRest(async (...args) => {
    const [method, path, body, hubUrl] = args;
    const s: Sent = { method, path, args: args.length };
    if (body !== undefined) s.body = body;
    if (hubUrl !== undefined) s.hubUrl = hubUrl;
    sent.push(s);
    return answer;
  });
  return { rest, sent };
}

describe("REST operations", () => {
  const paths: [string, (r: HubRest) => Promise<unknown>, HubMethod, string][] = [
    ["activity, nothing chosen", (r) => r.activity([]), "GET", "/activity"],
    ["activity, two categories and a cursor", (r) => r.activity(["write", "send"], "c1"), "GET", "/activity?category=write%2Csend&before=c1"],
    ["activity, a cursor that would add to the query", (r) => r.activity([], "k&category=stop#x"), "GET", "/activity?before=k%26category%3Dstop%23x"],
    ["skill proposals, empty status", (r) => r.skillProposals(""), "GET", "/skills/proposals"],
    ["skill proposals by status", (r) => r.skillProposals("open"), "GET", "/skills/proposals?status=open"],
    ["a handle as one segment", (r) => r.kobSkill("my skill/x"), "GET", "/kob/skills/my%20skill%2Fx"],
    ["ids keep the unreserved marks", (r) => r.getSession("a-b_c.d!e~f*g'h(i)"), "GET", "/sessions/a-b_c.d!e~f*g'h(i)"],
    ["search text encoded", (r) => r.kobCatalogSearch("a&b=c"), "GET", "/kob/catalog/search?q=a%26b%3Dc"],
    ["resume carries the scope in the query", (r) => r.resumeAll(true), "DELETE", "/stop?scope=org"],
    ["device revoked by id", (r) => r.revokeDevice("d 1"), "DELETE", "/auth/devices/d%201"],
  ];
  it.each(paths)("%s", async (_name, run, method, path) => {
    const r = recorder();
    await run(r.rest);
    expect(r.sent).toEqual([{ method, path, args: 2 }]);
  });

  it("sends bodies only where the operation has one", async () => {
    const r = recorder({ id: "s9" });
    expect(await r.rest.createSession()).toBe("s9");
    expect(await r.rest.createSession("")).toBe("s9");
    await r.rest.createSession("my assistant");
    await r.rest.stopAll(false, "lunch");
    await r.rest.acceptConsent("v3");
    expect(r.sent).toEqual([
      { method: "POST", path: "/sessions", args: 2 },
      { method: "POST", path: "/sessions", args: 2 },
      { method: "POST", path: "/sessions", body: { assistant_id: "my assistant" }, args: 3 },
      { method: "POST", path: "/stop", body: { scope: "user", reason: "lunch" }, args: 3 },
      { method: "POST", path: "/consent", body: { version: "v3" }, args: 3 },
    ]);
  });

  it("sends sign-in starts to the given Hub", async () => {
    const r = recorder({ login_id: "L" });
    await r.rest.loginStart("https://hub.example");
    expect(r.sent).toEqual([{ method: "POST", path: "/auth/login/start", hubUrl: "https://hub.example", args: 4 }]);
  });

  it("resolves member operations to the member, or nothing", async () => {
    expect(await recorder({ notes: [1] }).rest.listNotes()).toEqual([1]);
    expect(await recorder({}).rest.workspaceResolve("t", [])).toBeUndefined();
    expect(await recorder(null).rest.clientResults("s", [])).toBeUndefined();
    expect(await recorder({ ok: true }).rest.deleteSession("s")).toBeUndefined();
  });

  it("fills in the type of private connections only", async () => {
    const r = recorder();
    await r.rest.kobSaveConnections("org1", [
      { uuid: "private", name: "Mine", application: "gmail", type: "", extra: 1 },
      { uuid: "c2", name: "Team", application: "slack", type: "" },
    ]);
    expect(r.sent[0]?.body).toEqual({
      org_uuid: "org1",
      connections: [
        { uuid: "private", name: "Mine", application: "gmail", type: "Private" },
        { uuid: "c2", name: "Team", application: "slack", type: "" },
      ],
    });
  });
});

describe("HubRequestError.from", () => {
  it.each([
    ["an error object", { message: "http 500: oops", status: 500, detail: null }, "http 500: oops", 500, null],
    ["a rejection", { message: "already answered", status: 409, detail: "already answered" }, "already answered", 409, "already answered"],
    ["missing fields", { message: "unreachable: refused" }, "unreachable: refused", null, null],
    ["a bare text", "Command hub_request not found", "Command hub_request not found", null, null],
    ["anything else", 42, "42", null, null],
  ])("%s", (_name, failure, message, status, detail) => {
    const e = HubRequestError.from(failure);
    expect(e).toBeInstanceOf(HubRequestError);
    expect(e.name).toBe("HubRequestError");
    expect(String(e)).toBe(message);
    expect([e.message, e.status, e.detail]).toEqual([message, status, detail]);
  });

  it("returns an existing one unchanged", () => {
    const e = new HubRequestError("x", 401);
    expect(HubRequestError.from(e)).toBe(e);
  });
});

describe("the relay", () => {
  it("leaves absent arguments out and turns failures into HubRequestError", async () => {
    const native = new FakeNative({
      hub_request: (args) => {
        if (args["path"] === "/boom") throw { message: "http 500: oops", status: 500, detail: null };
        return { got: args };
      },
    });
    const rest = createHubRest(hubRelay(native));
    await rest.me();
    await rest.loginStart("https://h");
    await rest.acceptConsent("v1");
    expect(native.calls.map((c) => c.args)).toEqual([
      { method: "GET", path: "/me" },
      { method: "POST", path: "/auth/login/start", hubUrl: "https://h" },
      { method: "POST", path: "/consent", body: { version: "v1" } },
    ]);
    const relay = hubRelay(native);
    await expect(relay("GET", "/boom")).rejects.toMatchObject({ name: "HubRequestError", status: 500, message: "http 500: oops" });
  });
});
