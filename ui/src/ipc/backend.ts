// The backend bridge: the one object through which views reach the native side. Views never
// invoke a command, open a dialog or listen to a window event themselves.

import { createHubRest, hubRelay } from "./hub";
import { asConnectionPages, mergeConnectionPages } from "../kob/connections";
import { UPLOAD_EXTENSIONS, newTurnKey } from "../constants";
import { EVENTS, type ChannelArg, type CommandArgs, type CommandName, type DialogFilter } from "./commands";
import type { Channel, Native } from "./native";

export type FileDropEvent = { type: "over" } | { type: "leave" } | { type: "drop"; paths: string[] };

export interface ClientOutputLine {
  stream: "stdout" | "stderr";
  text: string;
}

export interface UploadProgress {
  sent: number;
  total: number;
}

export interface BackendOptions {
  /**
   * Turns a client call's "ask" answer into the record the approval card reads; any other
   * answer comes back unchanged. Without it, answers pass through as the command gave them.
   */
  toClientCallAsk?: (answer: unknown) => unknown;
}

const DOCUMENTS: DialogFilter = { name: "Documents", extensions: [...UPLOAD_EXTENSIONS] };
const ZIP: DialogFilter = { name: "Zip", extensions: ["zip"] };

function onePath(picked: unknown): string | null {
  return typeof picked === "string" ? picked : null;
}

export function createBackend(native: Native, options: BackendOptions = {}) {
  function invoke<C extends CommandName>(cmd: C, args: CommandArgs[C]): Promise<unknown> {
    return native.invoke(cmd, args);
  }

  // One channel per call, closed once the command has answered (its messages come first).
  async function withChannel<T>(
    onMessage: (message: T) => void,
    run: (channel: ChannelArg) => Promise<unknown>,
  ): Promise<unknown> {
    const channel: Channel<T> = native.channel(onMessage);
    try {
      return await run(channel.arg);
    } finally {
      channel.close();
    }
  }

  function fireAndForget(work: () => Promise<unknown>): void {
    void work().catch(() => undefined);
  }

  async function saveDialog(defaultPath: string, filters?: DialogFilter[]): Promise<string | null> {
    const args = filters ? { defaultPath, filters } : { defaultPath };
    return onePath(await native.invoke("plugin:dialog|save", args));
  }

  async function notificationsAllowed(): Promise<boolean> {
    const decided = typeof Notification === "undefined" ? "default" : Notification.permission;
    if (decided !== "default") return decided === "granted";
    if ((await native.invoke("plugin:notification|is_permission_granted", {})) === true) return true;
    return (await native.invoke("plugin:notification|request_permission", {})) === "granted";
  }

  return {
    // The Hub's REST operations, relayed through hub_request.
    ...createHubRest(hubRelay(native)),

    // Native facilities.
    async pickFile(): Promise<string | null> {
      return onePath(
        await native.invoke("plugin:dialog|open", { multiple: false, directory: false, filters: [DOCUMENTS] }),
      );
    },
    async pickFolder(): Promise<string | null> {
      return onePath(await native.invoke("plugin:dialog|open", { multiple: false, directory: true }));
    },
    async pickZip(): Promise<string | null> {
      return onePath(
        await native.invoke("plugin:dialog|open", { multiple: false, directory: false, filters: [ZIP] }),
      );
    },
    async confirm(message: string): Promise<boolean> {
      const answer = await native.invoke("plugin:dialog|message", {
        message,
        title: "Larkspur",
        kind: "warning",
        buttons: "YesNo",
      });
      return answer === "Yes";
    },
    attention(title: string, body: string): void {
      fireAndForget(async () => {
        await native.invoke("plugin:window|request_user_attention", { value: "informational" }).catch(() => undefined);
        if (await notificationsAllowed()) await native.invoke("plugin:notification|notify", { title, body });
      });
    },
    onFileDrop(handler: (event: FileDropEvent) => void): () => void {
      return native.listen(EVENTS.fileDrop, (payload) => handler(payload as FileDropEvent));
    },
    onConnectLink(handler: () => void): () => void {
      return native.listen(EVENTS.connectLink, () => handler());
    },
    // How much of an update's package has arrived while install_update runs.
    onUpdateProgress(handler: (received: number, total: number) => void): () => void {
      return native.listen(EVENTS.updateProgress, (payload) => {
        const p = payload as { received?: unknown; total?: unknown } | null;
        if (p && typeof p.received === "number" && typeof p.total === "number") handler(p.received, p.total);
      });
    },

    // Settings and sign-in.
    loadSettings: () => invoke("load_settings", {}),
    saveSettings: (hubUrl: string, token: string) => invoke("save_settings", { hubUrl, token }).then(() => undefined),
    loginPoll: (hubUrl: string, loginId: string) => invoke("login_poll", { hubUrl, loginId }),
    signOut: (everywhere: boolean) => invoke("sign_out", { everywhere }).then(() => undefined),
    refreshToken: () => invoke("refresh_token", {}).then(() => undefined),
    launchMark(step: string): void {
      fireAndForget(() => invoke("launch_mark", { step }));
    },

    // Files of the Hub.
    uploadFile: (sessionId: string, path: string, onProgress?: (sent: number, total: number) => void) =>
      withChannel<UploadProgress>(
        (m) => onProgress?.(m.sent, m.total),
        (channel) => invoke("upload_file", { sessionId, path, onProgress: channel }),
      ),
    workspaceUpload: (sessionId: string, path: string, onProgress?: (sent: number, total: number) => void) =>
      withChannel<UploadProgress>(
        (m) => onProgress?.(m.sent, m.total),
        (channel) => invoke("workspace_upload", { sessionId, path, onProgress: channel }),
      ),
    openFile: (fileId: string, name: string) => invoke("open_file", { fileId, name }).then(() => undefined),
    pageUrl: (fileId: string) => invoke("page_url", { fileId }),
    async saveFileAs(fileId: string, name: string): Promise<boolean> {
      const path = await saveDialog(name);
      if (path === null) return false;
      await invoke("save_file", { fileId, path });
      return true;
    },

    // Links, updates and the hosted platform.
    openUrl: (url: string) => invoke("open_url", { url }).then(() => undefined),
    openWorkspaceLink: (workspaceId: string, href: string) =>
      invoke("workspace_open_link", { workspaceId, href }).then(() => undefined),
    workspacePageUrl: (workspaceId: string, href: string) => invoke("workspace_page_url", { workspaceId, href }),
    checkUpdate: () => invoke("check_update", {}),
    installUpdate: () => invoke("install_update", {}).then(() => undefined),
    openKob: (path: string) => invoke("open_kob", { path }).then(() => undefined),
    openKobLogin: (url: string) => invoke("open_kob_login", { url }).then(() => undefined),
    openKobConnect: (goal: { org?: string; slug: string; name: string }) =>
      invoke("open_kob_connect", goal).then(() => undefined),
    closeKobConnect: () => invoke("close_kob_connect", {}).then(() => undefined),
    kobConnectStage: () => invoke("kob_connect_stage", {}),
    takeConnectLink: () => invoke("take_connect_link", {}),
    // The platform's pages come back as they are; the front end reads its records out of them.
    kobConnections: async (org?: string) =>
      mergeConnectionPages(asConnectionPages(await invoke("kob_connections", org === undefined ? {} : { org }))),

    // Workspaces.
    workspaceInfo: () => invoke("workspace_info", {}),
    workspaceConfigure: (settings: { dir?: string; autoSave?: boolean; autoAttach?: boolean }) =>
      invoke("workspace_configure", settings),
    workspaceSave: (sessionId: string, label: string, fileId: string, name: string) =>
      invoke("workspace_save", { sessionId, label, fileId, name }).then(() => undefined),
    workspaceReveal: (fileId?: string) =>
      invoke("workspace_reveal", fileId === undefined ? {} : { fileId }).then(() => undefined),
    workspaceFiles: () => invoke("workspace_files", {}),
    recentWorkspaces: () => invoke("workspaces_recent", {}),
    openWorkspace: (path: string) => invoke("workspaces_open", { path }),
    forgetWorkspace: (id: string) => invoke("workspaces_forget", { id }).then(() => undefined),
    setWorkspaceCheck: (id: string, on: boolean) => invoke("workspaces_set_check", { id, on }).then(() => undefined),
    workspaceTree: (id: string, path: string) => invoke("workspaces_tree", { id, path }),
    workspaceInstructions: (workspaceId: string) => invoke("workspace_instructions", { workspaceId }),
    nestedInstructions: (workspaceId: string, kind: string, args: object) =>
      invoke("workspace_nested_instructions", { workspaceId, kind, args }),
    switchWorkspace: (workspaceId: string | null, args: object) => invoke("workspace_switch", { workspaceId, args }),
    projectsDir: () => invoke("projects_dir_get", {}),
    setProjectsDir: (dir: string) => invoke("projects_dir_set", { dir }),
    backgroundList: (sessionId: string) => invoke("background_list", { sessionId }),
    backgroundStop: (id: string) => invoke("background_stop", { id }).then(() => undefined),

    // Client calls and permissions.
    async runClientCall(
      workspaceId: string | null,
      sessionId: string,
      kind: string,
      args: object,
      onOutput?: (stream: ClientOutputLine["stream"], text: string) => void,
      dest?: string | null,
      consent?: string | null,
    ): Promise<unknown> {
      const answer = await withChannel<ClientOutputLine>(
        (m) => onOutput?.(m.stream, m.text),
        (channel) =>
          invoke("client_call", {
            workspaceId,
            sessionId,
            kind,
            args,
            dest: dest ?? null,
            consent: consent ?? null,
            onOutput: channel,
          }),
      );
      return options.toClientCallAsk ? options.toClientCallAsk(answer) : answer;
    },
    permissions: (id: string, sessionId: string) => invoke("permissions_get", { id, sessionId }),
    setPermissionMode: (id: string, mode: string) => invoke("permissions_set_mode", { id, mode }).then(() => undefined),
    setFullyFree: (sessionId: string, on: boolean) =>
      invoke("permissions_set_free", { sessionId, on }).then(() => undefined),
    allowRule: (id: string, rule: string) => invoke("permissions_allow", { id, rule }).then(() => undefined),
    disallowRule: (id: string, rule: string) => invoke("permissions_disallow", { id, rule }).then(() => undefined),

    // Local configuration and skills.
    localConfig: (workspaceId: string | null, policy: object, orgSkills: object[], commands: string[]) =>
      invoke("local_config_resolve", { workspaceId, policy, orgSkills, commands }),
    answerLocalConfig: (workspaceId: string, answer: string, handles?: string[]) =>
      invoke(
        "local_config_answer",
        handles === undefined ? { workspaceId, answer } : { workspaceId, answer, handles },
      ).then(() => undefined),
    localSkillText: (workspaceId: string | null, handle: string) => invoke("local_skill_text", { workspaceId, handle }),
    proposeSkill: (workspaceId: string | null, handle: string) => invoke("skill_propose", { workspaceId, handle }),

    // Zip archives.
    async chooseImportDest(name: string): Promise<string | null> {
      const proposed = await invoke("zip_import_default", { name });
      const args = { defaultPath: String(proposed), title: `Extract ${name} into a new folder` };
      return onePath(await native.invoke("plugin:dialog|save", args));
    },
    importZip: (zipPath: string, dest: string) => invoke("workspace_import_zip", { zipPath, dest }),
    async exportZip(workspaceId: string, name: string, includeGit: boolean): Promise<unknown> {
      const path = await saveDialog(`${name}.zip`, [ZIP]);
      if (path === null) return null;
      return invoke("workspace_export_zip", { workspaceId, path, includeGit });
    },

    // Change log.
    changesList: (workspaceId: string, sessionId: string) => invoke("changes_list", { workspaceId, sessionId }),
    changesDiff: (workspaceId: string, sessionId: string, path: string) =>
      invoke("changes_diff", { workspaceId, sessionId, path }),
    changesUndo: (workspaceId: string, sessionId: string, path: string | null, force: boolean) =>
      invoke("changes_undo", { workspaceId, sessionId, path, force }),

    // Turns. The body comes from the turn-body builder; every send gets its own key.
    sendTurn: (sessionId: string, body: object, onEvent: (event: unknown) => void) =>
      withChannel<unknown>(onEvent, (channel) =>
        invoke("send_turn", { sessionId, body: { ...body, turn_key: newTurnKey() }, onEvent: channel }),
      ),
    attachTurn: (sessionId: string, turnId: string, onEvent: (event: unknown) => void) =>
      withChannel<unknown>(onEvent, (channel) =>
        invoke("attach_turn", { sessionId, turnId, after: 0, onEvent: channel }),
      ),
  };
}

export type Backend = ReturnType<typeof createBackend>;
