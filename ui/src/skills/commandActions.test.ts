import type { AssistantLike } from "../state/localState";
import { INIT_REQUEST, runChatCommand, type ChatCommandHost } from "./commandActions";

function host(over: Partial<ChatCommandHost> = {}) {
  const calls: string[] = [];
  const log =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args.map((a) => (typeof a === "object" ? JSON.stringify(a) : String(a)))].join(" "));
    };
  const h: ChatCommandHost = {
    busy: () => false,
    messages: () => [],
    newChat: log("newChat"),
    stop: log("stop"),
    send: log("send"),
    setPlanFirst: log("planFirst"),
    tier: () => "auto",
    setTier: log("tier"),
    assistants: () => [],
    pickAssistant: log("pick"),
    allowedModes: () => undefined,
    modesNote: () => "",
    shownMode: () => "ask",
    hasFolder: () => false,
    changeMode: log("mode"),
    askFullyFree: log("free"),
    openFolder: log("open"),
    chooseFolder: log("choose"),
    closeFolder: log("close"),
    openSettings: log("settings"),
    toggleSidebar: log("sidebar"),
    ...over,
  };
  return { h, calls };
}

const writer: AssistantLike = { id: "a1", name: "Writer", emoji: "✍️" };

type Case = [string, string, Partial<ChatCommandHost>, string | undefined, string[]];

describe("chat command actions", () => {
  const cases: Case[] = [
    ["mode", "edits", {}, "Permission mode: edits. It applies to the folder this chat opens.", ["mode accept_edits"]],
    ["mode", "accept_edits", { hasFolder: () => true }, "Permission mode: edits.", ["mode accept_edits"]],
    ["mode", "", {}, "Mode: ask. It applies to the folder this chat opens. /mode ask, edits or workspace changes it.", []],
    [
      "mode",
      "workspace",
      { allowedModes: () => ["ask"], modesNote: () => "Set by IT." },
      "Workspace free is off by your organization's policy. Set by IT.",
      [],
    ],
    ["mode", "free", {}, undefined, ["free"]],
    ["model", "Strong", {}, "Model for this chat: Strong.", ["tier strong"]],
    ["model", "huge", {}, "Model: auto. /model auto, light, default or strong changes it.", []],
    ["new", "", { busy: () => true }, "A reply is still running: /stop ends it first.", []],
    ["stop", "", {}, "Nothing is running.", []],
    ["plan", "", { busy: () => true }, "Plan first: the next message gets a plan to approve before anything changes.", ["planFirst"]],
    ["plan", "  Ship it  ", {}, undefined, ["send Ship it true"]],
    ["assistant", "default", { assistants: () => [{ id: "d", name: "default" }] }, "New chat with Larkspur.", ["newChat"]],
    ["assistant", "", {}, "No assistants yet: Settings, Assistants creates one.", ["newChat"]],
    ["assistant", "writer", { assistants: () => [writer] }, "New chat with ✍️ Writer.", ["newChat", `pick ${JSON.stringify(writer)}`]],
    ["workspace", "off", {}, "No folder is open.", []],
    ["workspace", "off", { hasFolder: () => true }, "The folder is closed for this chat.", ["close"]],
    ["workspace", " /srv/Project ", {}, undefined, ["open /srv/Project"]],
    ["workspace", "", {}, undefined, ["choose"]],
    ["init", "", {}, "No folder is open: /workspace opens one, then /init.", []],
    ["init", "", { hasFolder: () => true }, undefined, [`send ${INIT_REQUEST}`]],
    ["open", "", {}, "No file in this chat yet.", []],
    ["map", "", {}, "This Larkspur server has no Map.", []],
    ["schedules", "", {}, "This Larkspur server keeps no Activity.", []],
    ["stop-all", "org status", {}, "This Larkspur server has no Stop all.", []],
    ["config", "", {}, undefined, ["settings"]],
    ["sidebar", "", {}, undefined, ["sidebar"]],
  ];
  it.each(cases)("/%s %s", (name, arg, over, reply, effects) => {
    const { h, calls } = host(over);
    expect(runChatCommand(h, name, arg)).toBe(reply);
    expect(calls).toEqual(effects);
  });

  it("stop-all hands its request on", () => {
    const { h } = host({ stopAll: (r) => JSON.stringify(r) });
    expect(runChatCommand(h, "stop-all", "Org two words")).toBe('{"request":"on","org":true,"reason":"two words"}');
  });
});
