import "./app.css";
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { Consent } from "../ipc/hub";
import { ConsentScreen } from "../signin/ConsentScreen";
import { SigninScreen } from "../signin/SigninScreen";
import { ChatView, type ChatAssistantView } from "../chat/ChatView";
import { warmMarkdown } from "../markdown/Markdown";
import { TurnMetricsPanel } from "../chat/TurnMetricsPanel";
import type { LarkspurFolder } from "../calls/larkspurFolder";
import type { ClientCallRunner } from "../calls/runner";
import type { FileRef } from "../transcript/transcript";
import { attentionItems } from "./attention";
import type { ChatBackend } from "../ipc/chatBackend";
import { DropOverlay } from "./DropOverlay";
import { Shell } from "./shell";
import { Sidebar, type HubStatus } from "./Sidebar";
import { TopBar } from "./TopBar";
import { UpdateBanner } from "./UpdateBanner";
import { callLabel, callSummary } from "../calls/kinds";
import { useFolderFlows } from "../folders/useFolderFlows";
import { AskDock, FolderNotices, topBarControls } from "./ChatControls";
import { pacedFrames } from "../state/store";
import { useStore, useSyncing } from "../state/useStore";
import type { AssistantLike } from "../state/localState";
import { runChatCommand, type ChatCommandHost } from "../skills/commandActions";
import { LocalConfigFlow } from "../skills/localConfigFlow";
import { LocalNotices } from "../skills/LocalNotices";
import { menuSkills } from "../skills/skills";
import { stopStateText } from "../activity/activity";
import { KobBridgeContext, type KobBridge } from "../kob/bridge";
import { SettingsScreen } from "../settings/SettingsScreen";
import { OrgMap } from "../orgmap/OrgMap";
import { ConnectBanner, ErrorBanner, OfflineBanner, SchedulesBanner, StopAllBanner } from "./Banners";
import { chosenPanel, layoutClass, panelSlots } from "./RightPanels";
import { steadyState } from "./steadyState";

// The platform's views need more of the bridge than the chat; a bridge without it shows none.
function kobBridgeOf(backend: ChatBackend): KobBridge | null {
  const b = backend as Partial<KobBridge>;
  return b.openKobConnect && b.kobConnectStage && b.kobAccount && b.kobConnections ? (backend as unknown as KobBridge) : null;
}

export interface AppProps {
  backend: ChatBackend;
  runner?: ClientCallRunner;
  larkspurFolder?: LarkspurFolder;
}

function isAssistant(a: Record<string, unknown>): a is Record<string, unknown> & ChatAssistantView {
  return typeof a["id"] === "string" && typeof a["name"] === "string";
}

// How often a streaming reply is drawn at most: every token since is drawn together.
const STREAM_DRAW_MS = 50;

export function App({ backend, runner, larkspurFolder }: AppProps) {
  const shell = useMemo(
    () =>
      new Shell(backend, {
        store: { schedule: pacedFrames(STREAM_DRAW_MS) },
        transcriptDeps: { now: () => Date.now(), callLabel, callSummary },
        ...(runner ? { runner } : {}),
        ...(larkspurFolder ? { larkspurFolder } : {}),
      }),
    [backend, runner, larkspurFolder],
  );
  useEffect(() => warmMarkdown({ quiet: () => !shell.store.get().transcript.busy }), [shell]);
  const s = useStore(shell.store);
  // What the views beside the message list are drawn from: while a reply streams it keeps its
  // identity, so they are not drawn again on every token.
  const steadyRef = useRef<typeof s | null>(null);
  const steady = steadyState(steadyRef.current, s);
  steadyRef.current = steady;
  const kob = useMemo(() => kobBridgeOf(backend), [backend]);
  const syncing = useSyncing();
  const folderFlows = useFolderFlows(shell, backend);
  useEffect(() => {
    shell.folderOpener = (path) => folderFlows.flows.openFolder(path);
  }, [shell, folderFlows.flows]);
  const localConfig = useMemo(() => new LocalConfigFlow(shell.store, backend), [shell, backend]);
  useEffect(() => localConfig.follow(), [localConfig]);
  const commandHost = useMemo((): ChatCommandHost => {
    const st = () => shell.store.get();
    const flows = folderFlows.flows;
    return {
      busy: () => st().transcript.busy,
      messages: () => st().transcript.messages,
      newChat: () => shell.panels.newChat(),
      stop: () => void shell.turns.stop(),
      send: (text, plan) => void shell.turns.send(text, plan),
      setPlanFirst: () => shell.store.set({ planFirst: true }),
      tier: () => st().tiers[st().chatId ?? ""] ?? "auto",
      setTier: (tier) => shell.setTier(tier),
      assistants: () =>
        st().assistants.filter((a): a is Record<string, unknown> & AssistantLike => typeof a["id"] === "string" && typeof a["name"] === "string"),
      pickAssistant: (a) => shell.pickAssistant(a),
      allowedModes: () => st().allowedModes,
      modesNote: () => st().modesNote,
      shownMode: () => flows.shownMode(),
      hasFolder: () => st().folder.open !== null,
      changeMode: (mode) => void flows.changeMode(mode),
      askFullyFree: () => flows.askFullyFree(),
      openFolder: (path) => void flows.openFolder(path),
      chooseFolder: () => void flows.chooseFolder(),
      closeFolder: () => flows.closeFolder(),
      openSettings: () => shell.panels.openSettings(),
      toggleSidebar: () => shell.toggleSidebar(),
      previewFile: (file) => shell.canvas.showFile(file),
      openChatFiles: () => shell.canvas.openFiles(),
      openMap: backend.orgMap ? () => shell.store.set({ mapOpen: true }) : undefined,
      openActivity: backend.activity ? () => shell.panels.openActivity() : undefined,
      stopAll: backend.stopAll
        ? (r) => {
            if (r.request === "status") return stopStateText(st().stopState);
            void shell.panels.setStopAll(r.request === "on", r.org, r.reason);
            return r.request === "on"
              ? "Stop all: your schedules pause, running replies stop, and no write runs until /stop-all off."
              : "Resuming: writes run again, and the schedules Stop all paused resume.";
          }
        : undefined,
    };
  }, [shell, folderFlows.flows, backend]);
  useEffect(() => shell.panels.follow(), [shell]);

  useEffect(() => shell.canvas.followOutputs(), [shell]);

  useEffect(() => {
    void shell.start();
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === "\\") {
        e.preventDefault();
        shell.toggleSidebar();
      }
    };
    window.addEventListener("keydown", onKey);
    const stops: (() => void)[] = [];
    let gone = false;
    // A registration that finishes after the view is gone is undone at once.
    const keep = (registered: (() => void) | Promise<() => void>) =>
      void Promise.resolve(registered).then((stop) => {
        if (gone) stop();
        else stops.push(stop);
      });
    if (backend.onFileDrop) {
      keep(
        backend.onFileDrop((e) => {
          if (e.type === "over") shell.store.set({ dropOver: true });
          else if (e.type === "leave") shell.store.set({ dropOver: false });
          else {
            shell.store.set({ dropOver: false });
            const first = e.paths[0];
            if (first !== undefined) void shell.attachPath(first);
          }
        }),
      );
    }
    if (backend.onConnectLink && backend.takeConnectLink) keep(backend.onConnectLink(() => shell.connectLinkArrived()));
    return () => {
      gone = true;
      window.removeEventListener("keydown", onKey);
      for (const stop of stops.splice(0)) stop();
    };
  }, [shell, backend]);

  // Every sign-out goes through this bridge, so a running reply is stopped on the Hub before the token goes.
  const signOutBridge = useMemo(() => ({ ...backend, signOut: (everywhere: boolean) => shell.signOutOnHub(everywhere) }), [backend, shell]);

  const announced = useRef(new Set<string>());
  useEffect(() => {
    for (const item of attentionItems(s.transcript.messages, s.pendingAsks)) {
      if (announced.current.has(item.key)) continue;
      announced.current.add(item.key);
      if (!document.hasFocus()) backend.attention?.(item.title, item.body);
    }
  }, [s.transcript.messages, s.pendingAsks, backend]);

  const actions = useMemo(
    () => ({
      send: (text: string) => void shell.turns.send(text),
      retry: () => void shell.turns.retry(),
      stop: () => void shell.turns.stop(),
      draft: (draft: string) => shell.store.set({ draft }),
      plan: (planFirst: boolean) => shell.store.set({ planFirst }),
      tier: (tier: string) => shell.setTier(tier),
      attach: () => void shell.pickAttachment(),
      removeAttachment: () => shell.removeAttachment(),
      linkError: (error: string) => shell.store.set({ error }),
      showPage: (href: string) => {
        const id = shell.store.get().folder.open?.id;
        if (id) shell.canvas.showPage(id, href);
      },
      // Handed to every message: one function for the life of the view, so finished messages stay drawn.
      preview: (file: FileRef) => shell.canvas.showFile(file),
      newChat: () => shell.panels.newChat(),
      openChat: (id: string) => shell.panels.openChat(id),
      deleteChat: (id: string) => void shell.deleteChat(id),
      settings: () => shell.panels.openSettings(),
      toggleMap: () => shell.panels.toggleMap(),
      saved: () => void shell.settingsSaved(),
      signOut: () => shell.signOut(),
      pickAssistant: (a: ChatAssistantView | null) =>
        shell.pickAssistant(a && { ...a, tier: typeof a.tier === "string" ? a.tier : null }),
      toggleSidebar: () => shell.toggleSidebar(),
      // Read at the press, not at the render: a stale value would toggle the wrong way.
      toggleMetrics: () => shell.store.set({ metricsOpen: !shell.store.get().metricsOpen }),
      toggleFiles: () => shell.canvas.toggleFiles(),
      toggleAppPreview: () => shell.canvas.toggleAppPreview(),
      planReply: (answer: string, text: string, indexes?: number[]) => void shell.turns.planReply(answer, text, indexes),
      wantSkills: () => localConfig.wantSkills(),
      answerLocal: (a: Parameters<LocalConfigFlow["answer"]>[0], h: Parameters<LocalConfigFlow["answer"]>[1]) => localConfig.answer(a, h),
      answerAsk: (ask: Parameters<Shell["answerAsk"]>[0], answer: Parameters<Shell["answerAsk"]>[1]) => shell.answerAsk(ask, answer),
      dismissError: () => shell.store.set({ error: null }),
      dismissConnect: () => shell.store.set({ connectText: null }),
    }),
    [shell, localConfig],
  );
  const onCommand = useCallback((name: string, argument: string) => runChatCommand(commandHost, name, argument), [commandHost]);
  const skills = useMemo(
    () => menuSkills(s.localConfig, s.orgSkills, s.skills.local === true),
    [s.localConfig, s.orgSkills, s.skills.local],
  );
  const pickable = useMemo(() => (s.chatId === null ? s.assistants.filter(isAssistant) : undefined), [s.chatId, s.assistants]);
  const notices = useMemo(
    () => (steady.folder.open ? <LocalNotices config={steady.localConfig} onAnswer={actions.answerLocal} /> : null),
    [steady.folder.open, steady.localConfig, actions],
  );
  const banner = useMemo(
    () => (
      <>
        {notices}
        <AskDock s={steady} onAnswer={actions.answerAsk} />
      </>
    ),
    [notices, steady, actions],
  );
  const panel = useMemo(
    () => chosenPanel(panelSlots({ s: steady, shell, backend, folder: folderFlows.state, flows: folderFlows.flows, notices })),
    [steady, shell, backend, folderFlows.state, folderFlows.flows, notices],
  );
  const panelView = useMemo(() => panel?.render(), [panel]);
  const controls = useMemo(
    () => topBarControls({ s: steady, flows: folderFlows.flows, panels: shell.panels }),
    [steady, folderFlows.flows, shell],
  );
  const app = steady.appPreview;
  const preview = useMemo(
    () => (app ? { url: app.url, open: app.open, onToggle: actions.toggleAppPreview } : undefined),
    [app, actions],
  );
  const activityShown = panel?.id === "activity";
  const activity = useMemo(
    () => (backend.activity ? { shown: activityShown, onToggle: () => shell.panels.toggleActivity(activityShown) } : undefined),
    [backend.activity, activityShown, shell],
  );
  const banners = useMemo(
    () => (
      <div className="banners">
        <UpdateBanner backend={backend} />
        <ErrorBanner text={steady.error} onDismiss={actions.dismissError} />
        <FolderNotices folder={folderFlows.state} flows={folderFlows.flows} />
        <StopAllBanner s={steady} panels={shell.panels} />
        <ConnectBanner text={steady.connectText} onDismiss={actions.dismissConnect} />
        <SchedulesBanner s={steady} panels={shell.panels} />
        <OfflineBanner
          shown={steady.offline}
          canRetry={!steady.transcript.busy && steady.draft.trim() !== ""}
          onRetry={() => actions.send(steady.draft.trim())}
        />
      </div>
    ),
    [backend, steady, folderFlows.state, folderFlows.flows, shell, actions],
  );

  if (s.phase.kind === "loading") return null;

  if (s.phase.kind === "ready" && s.consentPending && !s.settingsOpen) {
    return (
      <ConsentScreen
        bridge={signOutBridge}
        consent={s.consentPending as unknown as Consent}
        onAccepted={() => shell.store.set({ consentPending: null })}
        onSignedOut={actions.signOut}
      />
    );
  }

  if (s.phase.kind === "setup") {
    return <SigninScreen bridge={backend} firstHubUrl={s.phase.hubUrl ?? null} onSaved={actions.saved} />;
  }

  if (s.settingsOpen) {
    return (
      <KobBridgeContext.Provider value={kob}>
        <SettingsScreen
          bridge={signOutBridge}
          workspaceId={s.folder.open?.id ?? null}
          firstSection={s.settingsSection}
          hubUrl={s.hubUrl}
          onCancel={() => shell.panels.closeSettings()}
          onSaved={actions.saved}
          onSignedOut={actions.signOut}
        />
      </KobBridgeContext.Provider>
    );
  }

  const t = s.transcript;
  const status: HubStatus = s.offline || s.chatsUnreachable ? "offline" : syncing ? "syncing" : "connected";
  const title = s.chats.find((c) => c.id === s.chatId)?.title || (t.messages.length > 0 ? "New chat" : "");

  const sidebar = s.sidebarShown && (
    <Sidebar
      chats={s.chats}
      activeId={s.mapOpen ? null : s.chatId}
      busy={t.busy}
      hubUrl={s.hubUrl}
      status={status}
      onNewChat={actions.newChat}
      onOpenChat={actions.openChat}
      onDeleteChat={actions.deleteChat}
      onOpenSettings={actions.settings}
      onToggleMap={backend.orgMap ? actions.toggleMap : undefined}
      mapOpen={s.mapOpen}
    />
  );

  if (s.mapOpen && backend.orgMap) {
    return (
      <div className={layoutClass(s.sidebarShown, undefined)}>
        {sidebar}
        <main className="main">
          <OrgMap
            bridge={{ orgMap: backend.orgMap, orgAutomation: backend.orgAutomation }}
            onClose={() => shell.panels.closeMap()}
            onSettings={() => shell.panels.openSettings()}
            onAsk={(name) => shell.panels.askAbout(name)}
            askWaits={shell.panels.leaveWaits()}
          />
        </main>
      </div>
    );
  }

  return (
    <KobBridgeContext.Provider value={kob}>
    <div className={layoutClass(s.sidebarShown, panel)}>
      {sidebar}
      <main className="main">
        <TopBar
          sidebarShown={s.sidebarShown}
          onToggleSidebar={actions.toggleSidebar}
          busy={t.busy}
          onNewChat={actions.newChat}
          assistant={s.assistant}
          title={title}
          fullyFree={s.freeChatId !== null && s.freeChatId === s.chatId}
          metricsOpen={s.metricsOpen}
          onToggleMetrics={actions.toggleMetrics}
          controls={controls}
          preview={preview}
          filesOpen={s.filesOpen}
          onToggleFiles={actions.toggleFiles}
          activity={activity}
        />
        {s.metricsOpen && <TurnMetricsPanel messages={t.messages} />}
        {/* In this order; together they take at most a part of the column, and scroll beyond it. */}
        {banners}
        <ChatView
          messages={t.messages}
          busy={t.busy}
          draft={s.draft}
          onDraftChange={actions.draft}
          attachment={s.attachment}
          onAttach={actions.attach}
          onRemoveAttachment={actions.removeAttachment}
          onSend={actions.send}
          onRetry={actions.retry}
          onStop={actions.stop}
          stopping={s.stopping}
          plan={s.planFirst}
          onPlanChange={actions.plan}
          tier={s.tiers[s.chatId ?? ""] ?? "auto"}
          onTierChange={actions.tier}
          workspaceId={s.folder.open?.id ?? null}
          onShowPage={actions.showPage}
          onPreview={actions.preview}
          onLinkError={actions.linkError}
          assistant={s.assistant}
          assistants={pickable}
          onPickAssistant={actions.pickAssistant}
          onPlanReply={actions.planReply}
          todos={t.todos}
          onCommand={onCommand}
          skills={skills}
          onWantSkills={actions.wantSkills}
          skillsComplete={s.orgSkills !== null}
          banner={banner}
          backend={backend}
        />
        {s.dropOver && <DropOverlay />}
      </main>
      {panelView}
    </div>
    </KobBridgeContext.Provider>
  );
}
