import { render, screen } from "@testing-library/react";
import { createRef, type ReactElement } from "react";
import { DropOverlay } from "../app/DropOverlay";
import { Sidebar } from "../app/Sidebar";
import { TopBar, type TopBarProps } from "../app/TopBar";
import { ApprovalCard } from "../cards/ApprovalCard";
import { FolderChip } from "../folders/FolderChip";
import { ModeMenu } from "../permissions/ModeMenu";
import { PermissionCard } from "../permissions/PermissionCard";
import { askInfo } from "../calls/ask";
import { SECTIONS } from "../settings/SettingsScreen";
import { AgentToolRow } from "../chat/AgentToolRow";
import { Composer, type ComposerProps } from "../chat/Composer";
import { CopyReplyButton } from "../chat/CopyReplyButton";
import { Icon } from "./Icon";
import { MessageView } from "../chat/MessageView";
import { ToolCard } from "../chat/ToolCard";
import type { Approval, ToolRow } from "../transcript/transcript";

describe("line icons", () => {
  it.each([
    ["gauge", "none", "currentColor"],
    ["orbit", "none", "currentColor"],
    ["shield", "none", "currentColor"],
    ["stop", "currentColor", "none"],
  ] as const)("%s is drawn with fill %s and stroke %s", (name, fill, stroke) => {
    const svg = render(<Icon name={name} size={14} />).container.querySelector("svg");
    expect([svg?.getAttribute("fill"), svg?.getAttribute("stroke"), svg?.getAttribute("stroke-width"), svg?.getAttribute("width")]).toEqual([
      fill,
      stroke,
      "1.8",
      "14",
    ]);
  });

  it("is 16 pixels by default, hidden from assistive technology, and passes further drawing attributes on", () => {
    const plain = render(<Icon name="globe" />).container.querySelector("svg");
    expect([plain?.getAttribute("width"), plain?.getAttribute("viewBox"), plain?.getAttribute("aria-hidden"), plain?.getAttribute("stroke-linecap")]).toEqual([
      "16",
      "0 0 24 24",
      "true",
      "round",
    ]);
    const drawn = render(<Icon name="globe" strokeWidth={2.5} color="red" className="extra" data-testid="g" />).getByTestId("g");
    expect([drawn.getAttribute("stroke-width"), drawn.getAttribute("color"), drawn.getAttribute("class")]).toEqual(["2.5", "red", "icon icon-globe extra"]);
  });
});

// Where each icon serves, and at what size: the icon found in a place is named by its class.
const topBar = (over: Partial<TopBarProps> = {}) => (
  <TopBar
    sidebarShown
    onToggleSidebar={() => undefined}
    busy={false}
    onNewChat={() => undefined}
    assistant={null}
    title=""
    fullyFree={false}
    metricsOpen={false}
    onToggleMetrics={() => undefined}
    preview={{ url: "http://127.0.0.1:5173", open: false, onToggle: () => undefined }}
    filesOpen={false}
    onToggleFiles={() => undefined}
    activity={{ shown: false, onToggle: () => undefined }}
    {...over}
  />
);
const composer = (over: Partial<ComposerProps> = {}) => (
  <Composer
    draft="hello"
    onDraftChange={() => undefined}
    onSubmit={() => undefined}
    busy={false}
    attachment={{ state: "ready", name: "notes.pdf", progress: 1, chars: 10 }}
    onAttach={() => undefined}
    onRemoveAttachment={() => undefined}
    onPlanChange={() => undefined}
    textareaRef={createRef()}
    {...over}
  />
);
const sidebar = (
  <Sidebar
    chats={[{ id: "c1", title: "Plans", updated_at: new Date().toISOString() }]}
    activeId="c1"
    busy={false}
    hubUrl={null}
    status="connected"
    onNewChat={() => undefined}
    onOpenChat={() => undefined}
    onDeleteChat={() => undefined}
    onOpenSettings={() => undefined}
    onToggleMap={() => undefined}
  />
);
const links = { openKob: vi.fn(), openWorkspaceLink: vi.fn(), openUrl: vi.fn() };
const approval = (over: Partial<Approval> = {}): Approval => ({ kind: "email.send", text: "Send it?", title: "Send a mail", app: "", account: "", fields: [], body: "", ...over });
const run = (over: Partial<ToolRow>): ToolRow => ({ tool: "x", kind: "agent", state: "done", inputs: {}, startedAt: 0, summary: null, parentId: null, ...over });
const toolRuns = { getToolRun: async () => ({}) };
const agentRow = (tool: string, state: ToolRow["state"] = "done") => <AgentToolRow run={run({ tool, state })} runs={[]} backend={toolRuns} />;
const hostedCard = (tool: string) => <ToolCard run={run({ tool, kind: "run" })} backend={toolRuns} />;
const messageBackend = { ...toolRuns, openFile: async () => undefined, workspaceReveal: async () => undefined, saveFileAs: async () => true };
const section = (id: string) => <>{SECTIONS.find((s) => s.id === id)?.icon}</>;

const iconOf = (place: HTMLElement | null) => {
  const svg = place?.matches("svg.icon") ? place : place?.querySelector<SVGElement>("svg.icon");
  if (!svg) throw new Error(`no icon in ${place?.outerHTML}`);
  return [[...svg.classList].find((c) => c.startsWith("icon-"))?.slice(5), Number(svg.getAttribute("width"))];
};
const button = (name: string) => () => screen.getByRole("button", { name });
const first = (selector: string) => (c: HTMLElement) => c.querySelector<HTMLElement>(selector);

it.each<[string, string, number, ReactElement, (c: HTMLElement) => HTMLElement | null]>([
  // the top bar
  ["the sidebar toggle", "sidebar", 16, topBar(), button("Hide sidebar")],
  ["new chat beside a hidden sidebar", "plus", 16, topBar({ sidebarShown: false }), button("New chat")],
  ["the preview toggle", "globe", 16, topBar(), button("Preview")],
  ["the turn-metrics toggle", "gauge", 16, topBar(), button("Debug")],
  ["the chat's files toggle", "folder", 16, topBar(), button("Files")],
  ["the Activity toggle", "pulse", 16, topBar(), button("Activity")],
  ["the workspace panel toggle without a folder", "codeFolder", 14, <FolderChip folder={{ open: null, missing: null }} panelOpen={false} onToggle={() => undefined} />, button("Open a folder")],
  ["the workspace panel toggle with a folder", "codeFolder", 14, <FolderChip folder={{ open: { id: "w", label: "shop", path: "/p" }, missing: null }} panelOpen={false} onToggle={() => undefined} />, button("Workspace: shop")],
  ["the mode menu", "shield", 13, <ModeMenu mode="ask" free={false} sandbox hasFolder freeOffered allowedModes={undefined} note="" disabled={false} onMode={() => undefined} onFree={() => undefined} />, first(".mode-menu")],
  // the sidebar
  ["new chat", "plus", 16, sidebar, first(".new-chat-icon")],
  ["delete a chat", "trash", 14, sidebar, button("Delete Plans")],
  ["the organization map button", "orbit", 14, sidebar, first(".sidebar-map")],
  ["the settings button", "gear", 16, sidebar, button("Settings")],
  // the composer and the drop overlay
  ["attach a file", "paperclip", 16, composer(), button("Attach a file")],
  ["the drop overlay", "paperclip", 28, <DropOverlay />, first(".drop-overlay")],
  ["send", "send", 16, composer(), first(".send")],
  ["stop the reply", "stop", 12, composer({ busy: true, onStop: () => undefined }), first(".send.stop")],
  ["the plan toggle", "checklist", 15, composer(), first(".plan-toggle")],
  ["an attachment", "document", 16, composer(), first(".attachment-icon")],
  ["remove an attachment", "cross", 14, composer(), first(".attachment button")],
  // messages
  ["copy a reply", "copy", 15, <CopyReplyButton text="x" />, button("Copy reply")],
  ["retry", "refresh", 13, <MessageView m={{ id: "a", role: "assistant", content: "", status: "error", error: "boom" }} backend={messageBackend} onRetry={() => undefined} />, first(".retry")],
  ["a file chip", "document", 13, <MessageView m={{ id: "u", role: "user", content: "see", files: ["a.pdf"] }} backend={messageBackend} />, first(".file-chip")],
  // cards
  ["an approval card", "shield", 16, <ApprovalCard approval={approval()} backend={links} />, first(".approval-shield")],
  ["the approval badge", "shield", 12, <ApprovalCard approval={approval()} backend={links} />, first(".approval-badge")],
  ["the plan approval head", "checklist", 16, <ApprovalCard approval={approval({ kind: "plan" })} backend={links} />, first(".approval-shield")],
  ["the left-behind mark", "refresh", 14, <ApprovalCard approval={approval({ answer: "left" })} backend={links} />, first(".approval-outcome")],
  ["a cancelled mark", "cross", 14, <ApprovalCard approval={approval({ answer: "cancel" })} backend={links} />, first(".approval-outcome")],
  ["a permission card", "shield", 16, <PermissionCard call={{ kind: "fs.write", call_id: "k", args: { path: "a" } }} ask={askInfo({})} onAnswer={() => undefined} />, first(".approval-shield")],
  ["the permission badge", "shield", 12, <PermissionCard call={{ kind: "fs.write", call_id: "k", args: { path: "a" } }} ask={askInfo({})} onAnswer={() => undefined} />, first(".approval-badge")],
  // tool rows
  ["a tool row's chevron", "chevron", 13, agentRow("web_research"), first(".tool-call-chevron")],
  ["a stopped tool", "stop", 11, agentRow("web_research", "stopped"), first(".tool-call-mark")],
  ["web search", "globe", 16, agentRow("web_research"), first(".tool-call-mark")],
  ["the connect-app tool kind", "plus", 16, agentRow("connect_app"), first(".tool-call-mark")],
  ["page making", "layout", 16, agentRow("make_page"), first(".tool-call-mark")],
  ["file analysis", "document", 16, agentRow("file_question"), first(".tool-call-mark")],
  ["the documentation tool kind", "book", 16, agentRow("velmor_docs"), first(".tool-call-mark")],
  ["the platform-expert tool kind", "code", 16, agentRow("velmor_kob"), first(".tool-call-mark")],
  ["the save-file tool kind", "download", 16, agentRow("save_file"), first(".tool-call-mark")],
  ["the workspace tool kind", "folder", 16, agentRow("workspace"), first(".tool-call-mark")],
  ["the default tool icon", "bolt", 16, agentRow("something_new"), first(".tool-call-mark")],
  ["a hosted page run", "layout", 16, hostedCard("page"), first(".tool-icon")],
  ["a hosted file analysis", "document", 16, hostedCard("file-analysis"), first(".tool-icon")],
  ["a hosted table analysis", "table", 16, hostedCard("table-analysis"), first(".tool-icon")],
  ["a hosted app action without an app", "bolt", 16, hostedCard("app-action"), first(".tool-icon")],
  // the settings' sections
  ["the Integrations section", "bolt", 16, section("integrations"), (c) => c],
  ["the Skills section", "book", 16, section("skills"), (c) => c],
  ["the Assistants section", "pen", 16, section("assistants"), (c) => c],
  ["the Memory section", "brain", 16, section("memory"), (c) => c],
  ["the Files section", "folder", 16, section("files"), (c) => c],
  ["the Advanced section", "sliders", 16, section("advanced"), (c) => c],
])("%s shows the %s icon at %i px", (_place, name, size, view, find) => {
  const { container } = render(view);
  expect(iconOf(find(container))).toEqual([name, size]);
});
