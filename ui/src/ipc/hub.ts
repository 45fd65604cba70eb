// The Hub's REST endpoints as the front end uses them. Every call travels through the native
// relay (`hub_request`), which adds the bearer token; the page itself never opens a connection.

import type { Native } from "./native";

export type HubMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

/** A failed relay call: the text to show, and the Hub's status and explanation where known. */
export class HubRequestError extends Error {
  readonly status: number | null;
  readonly detail: string | null;

  constructor(message: string, status: number | null = null, detail: string | null = null) {
    super(message);
    this.name = "HubRequestError";
    this.status = status;
    this.detail = detail;
  }

  /** The text form is the message alone, with no name in front. */
  override toString(): string {
    return this.message;
  }

  /** Makes one from whatever a failed call produced. */
  static from(failure: unknown): HubRequestError {
    if (failure instanceof HubRequestError) return failure;
    if (typeof failure === "object" && failure !== null) {
      const { message, status, detail } = failure as { message?: unknown; status?: unknown; detail?: unknown };
      if (typeof message === "string") {
        return new HubRequestError(
          message,
          typeof status === "number" ? status : null,
          typeof detail === "string" ? detail : null,
        );
      }
    }
    return new HubRequestError(String(failure));
  }
}

/** The one request function the REST client is built on. `body` absent means no body. */
export type HubRequest = (method: HubMethod, path: string, body?: unknown, hubUrl?: string) => Promise<unknown>;

/** Binds the REST client to the native relay; every failure becomes a HubRequestError. */
export function hubRelay(native: Pick<Native, "invoke">): HubRequest {
  return async (method, path, body, hubUrl) => {
    const args: { method: string; path: string; body?: unknown; hubUrl?: string } = { method, path };
    if (body !== undefined) args.body = body;
    if (hubUrl !== undefined) args.hubUrl = hubUrl;
    try {
      return await native.invoke("hub_request", args);
    } catch (failure) {
      throw HubRequestError.from(failure);
    }
  };
}

/** A path parameter as one URI component (letters, digits and -_.!~*'() stay as they are). */
export const param = (value: string): string => encodeURIComponent(value);

export const ACTIVITY_CATEGORIES = [
  "write",
  "send",
  "run",
  "deploy",
  "schedule",
  "workspace",
  "approval",
  "refusal",
  "stop",
] as const;

/** The activity feed's path: categories (their joined list encoded as one value) and the cursor, encoded too. */
export function activityPath(categories: readonly string[], before?: string | null): string {
  const parts: string[] = [];
  if (categories.length > 0) parts.push(`category=${param(categories.join(","))}`);
  if (before !== undefined && before !== null && before !== "") parts.push(`before=${param(before)}`);
  return parts.length === 0 ? "/activity" : `/activity?${parts.join("&")}`;
}

export interface ConnectionRecordInput {
  uuid: string;
  name: string;
  application: string;
  type?: string | null;
  [other: string]: unknown;
}

/** What the Hub keeps of the connections view's records: private ones get their type filled. */
export function connectionsToSave(records: readonly ConnectionRecordInput[]) {
  return records.map((r) => ({
    uuid: r.uuid,
    name: r.name,
    application: r.application,
    type: r.uuid === "private" && !r.type ? "Private" : r.type,
  }));
}

export interface LoginStart {
  login_id: string;
  user_code: string;
  verification_uri: string;
  interval: number;
}

export interface Consent {
  accepted: boolean;
  version: string;
  text: Record<string, ConsentText | undefined>;
}

export interface ConsentText {
  title: string;
  points: string[];
  accept: string;
  decline: string;
}

function member(name: string) {
  return (answer: unknown): unknown =>
    typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)[name] : undefined;
}

/** The REST operations, each a fixed method and path over `request`. */
export function createHubRest(request: HubRequest) {
  const call = (method: HubMethod, path: string, body?: unknown) =>
    body === undefined ? request(method, path) : request(method, path, body);
  const nothing = async (method: HubMethod, path: string, body?: unknown): Promise<void> => {
    await call(method, path, body);
  };
  const get = (path: string) => call("GET", path);

  return {
    loginStart: (hubUrl: string) => request("POST", "/auth/login/start", undefined, hubUrl) as Promise<LoginStart>,
    me: () => get("/me"),
    devices: () => get("/auth/devices"),
    revokeDevice: (id: string) => nothing("DELETE", `/auth/devices/${param(id)}`),
    policy: () => get("/policy"),
    consent: () => get("/consent") as Promise<Consent>,
    acceptConsent: (version: string) => nothing("POST", "/consent", { version }),
    createSession: async (assistantId?: string | null) =>
      member("id")(await (assistantId ? call("POST", "/sessions", { assistant_id: assistantId }) : call("POST", "/sessions"))),
    listAssistants: () => get("/assistants"),
    createAssistant: (record: object) => call("POST", "/assistants", record),
    updateAssistant: (id: string, record: object) => call("PATCH", `/assistants/${param(id)}`, record),
    deleteAssistant: (id: string) => nothing("DELETE", `/assistants/${param(id)}`),
    listNotes: async () => member("notes")(await get("/notes?status=approved")),
    listSessions: () => get("/sessions"),
    getSession: (id: string) => get(`/sessions/${param(id)}`),
    getToolRun: (id: string) => get(`/tool-runs/${param(id)}`),
    listFiles: (sessionId: string) => get(`/sessions/${param(sessionId)}/files`),
    listPreviews: () => get("/previews"),
    stopState: () => get("/stop"),
    stopAll: (org: boolean, reason: string) => call("POST", "/stop", { scope: org ? "org" : "user", reason }),
    resumeAll: (org: boolean) => call("DELETE", `/stop?scope=${org ? "org" : "user"}`),
    activity: (categories: readonly string[], before?: string | null) => get(activityPath(categories, before)),
    notices: () => get("/notices"),
    orgMap: () => get("/kob/map"),
    orgAutomation: (uuid: string) => get(`/kob/automations/${param(uuid)}/internals`),
    noticesSeen: (upTo: number) => nothing("POST", "/notices/seen", { up_to: upTo }),
    schedules: () => get("/schedules"),
    resumeSchedule: (id: string) => call("POST", `/schedules/${param(id)}/resume`),
    deleteSession: (id: string) => nothing("DELETE", `/sessions/${param(id)}`),
    stopTurn: (sessionId: string) => nothing("POST", `/sessions/${param(sessionId)}/stop`),
    kobAccount: () => get("/kob/account"),
    kobLink: () => call("POST", "/kob/link"),
    kobOrgs: () => get("/kob/orgs"),
    kobIntegrations: () => get("/kob/integrations"),
    kobCatalog: () => get("/kob/catalog"),
    kobCatalogSearch: (q: string) => get(`/kob/catalog/search?q=${param(q)}`),
    kobCatalogApp: (slug: string) => get(`/kob/catalog/${param(slug)}`),
    kobSkills: () => get("/kob/skills"),
    kobSkill: (handle: string) => get(`/kob/skills/${param(handle)}`),
    skillProposals: (status?: string | null) =>
      get(status ? `/skills/proposals?status=${param(status)}` : "/skills/proposals"),
    skillProposal: (id: string) => get(`/skills/proposals/${param(id)}`),
    approveSkillProposal: (id: string) => call("POST", `/skills/proposals/${param(id)}/approve`),
    rejectSkillProposal: (id: string, reason: string) =>
      call("POST", `/skills/proposals/${param(id)}/reject`, { reason }),
    kobActionToken: () => get("/kob/action-token"),
    kobSaveActionToken: (token: string) => call("PUT", "/kob/action-token", { token }),
    kobForgetActionToken: () => nothing("DELETE", "/kob/action-token"),
    kobSetOrg: (uuid: string) => call("PUT", "/kob/account/org", { uuid }),
    kobUnlink: () => nothing("DELETE", "/kob/account"),
    kobSaveConnections: (orgUuid: string, records: readonly ConnectionRecordInput[]) =>
      nothing("PUT", "/kob/connections", { org_uuid: orgUuid, connections: connectionsToSave(records) }),
    memoryList: () => get("/memory"),
    memoryForget: (id: string) => nothing("DELETE", `/memory/${param(id)}`),
    workspaceResolve: async (text: string, files: readonly string[]) =>
      member("path")(await call("POST", "/workspace/resolve", { text, files })),
    clientResult: (sessionId: string, result: object) =>
      nothing("POST", `/sessions/${param(sessionId)}/client-results`, result),
    clientResults: async (sessionId: string, results: readonly object[]) =>
      member("results")(await call("POST", `/sessions/${param(sessionId)}/client-results`, { results })),
    setSessionWorkspace: (sessionId: string, workspace: { id: string; label: string } | null) =>
      nothing("PUT", `/sessions/${param(sessionId)}/workspace`, { workspace }),
    setSessionPermissions: (sessionId: string, mode: string) =>
      nothing("PUT", `/sessions/${param(sessionId)}/permissions`, { mode }),
  };
}

export type HubRest = ReturnType<typeof createHubRest>;
