import { attentionItems } from "./attention";
import type { ChatMessage } from "../transcript/transcript";

const approval = (over: Partial<NonNullable<ChatMessage["approval"]>> = {}) => ({
  kind: "send",
  text: "",
  title: "",
  app: "",
  account: "",
  fields: [],
  body: "",
  ...over,
});

describe("attention", () => {
  it("lists unanswered approvals of finished replies, then permission cards", () => {
    const messages: ChatMessage[] = [
      { id: "a-1", serverId: "m1", role: "assistant", content: "", status: "done", approval: approval({ title: "Send mail" }) },
      { id: "a-2", role: "assistant", content: "", status: "done", approval: approval({ text: "\n## **Pay** `the bill`\nmore" }) },
      { id: "a-3", role: "assistant", content: "", status: "done", approval: approval() },
      { id: "a-4", role: "assistant", content: "", status: "done", approval: approval({ answer: "confirm" }) },
      { id: "a-5", role: "assistant", content: "", status: "streaming", approval: approval() },
    ];
    const asks = [
      { id: 7, chatId: "c", call: { kind: "fs.write", args: { path: "a.txt" } }, ask: { message: "the native side's text" }, answer: () => undefined },
      { id: 8, chatId: "c", call: { kind: "cmd.run" }, ask: { reason: "secrets", subject: "npm test", secrets: [".env"] }, answer: () => undefined },
    ];
    expect(attentionItems(messages, asks)).toEqual([
      { key: "approval:m1", title: "Larkspur needs your approval", body: "Send mail" },
      { key: "approval:a-2", title: "Larkspur needs your approval", body: "Pay the bill" },
      { key: "approval:a-3", title: "Larkspur needs your approval", body: "A step is waiting for your yes." },
      { key: "permission:7", title: "Larkspur needs your permission", body: "Write a.txt" },
      { key: "permission:8", title: "Larkspur needs your permission", body: "npm test needs to read .env" },
    ]);
  });
});
