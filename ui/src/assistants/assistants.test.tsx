import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../testing/fakeChatBackend";
import { assistantOf, deleteQuestion, formFromAssistant, newFormRecord, requestBody, saveErrorText } from "./assistants";
import { AssistantsSection, type AssistantsBridge } from "./AssistantsSection";

const shared = assistantOf({
  id: "a/1",
  name: "Writer",
  emoji: "📝",
  description: "Drafts mails",
  instructions: "Be brief.",
  starters: ["Draft a reply"],
  tier: null,
  apps: null,
  note_ids: ["n1"],
  scope: "shared",
  editable: true,
});

describe("the form record and the request body", () => {
  it("trims the texts, keeps every non-empty starter and sends null for the Hub's tier and every app", () => {
    const f = { ...newFormRecord(), name: "  Ops ", emoji: " 🛠 ", description: " d ", instructions: "  keep  ", starters: " a \n\nb\n c\nd\ne \n", limitApps: false, apps: ["gmail"] };
    expect(requestBody(f, false)).toEqual({ name: "Ops", emoji: "🛠", description: "d", instructions: "  keep  ", starters: ["a", "b", "c", "d", "e"], tier: null, apps: null, note_ids: [] });
  });

  it("opens an assistant with apps null unticked, and sends scope only for an admin", () => {
    const f = formFromAssistant(shared);
    expect([f.limitApps, f.apps, f.tier, f.starters, f.shared]).toEqual([false, [], "", "Draft a reply", true]);
    expect(requestBody(f, false)).not.toHaveProperty("scope");
    expect(requestBody({ ...f, shared: false }, true)["scope"]).toBe("personal");
    expect(requestBody({ ...f, limitApps: true, apps: ["slack"], tier: "strong" }, true)).toMatchObject({ apps: ["slack"], tier: "strong", scope: "shared" });
  });

  it.each([
    ["invalid_assistant: instructions hold a credential", "instructions hold a credential"],
    ["Error: invalid_assistant: too long", "too long"],
    ["http 500: boom", "http 500: boom"],
  ])("a save failure %j reads %j", (raw, shown) => {
    expect(saveErrorText(raw)).toBe(shown);
  });

  it("asks before deleting, naming what a shared one loses", () => {
    expect(deleteQuestion(shared)).toBe('Delete the assistant "Writer"? Everyone in your organization loses it. Chats started with it keep going.');
    expect(deleteQuestion({ ...shared, scope: "personal" })).toBe('Delete the assistant "Writer"? Chats started with it keep going.');
  });
});

function hub(admin = false) {
  let assistants: Record<string, unknown>[] = [];
  const calls: [string, unknown[]][] = [];
  const log =
    <T,>(name: string, fn: (...a: never[]) => T) =>
    async (...a: unknown[]) => {
      calls.push([name, a]);
      return fn(...(a as never[]));
    };
  const bridge: AssistantsBridge = {
    listAssistants: log("listAssistants", () => ({ assistants, admin })),
    createAssistant: log("createAssistant", (body: Record<string, unknown>) => {
      if (String(body["instructions"]).includes("sk-")) throw { message: "invalid_assistant: instructions hold a credential" };
      assistants = [...assistants, { ...body, id: `a${assistants.length + 1}`, scope: "personal", editable: true }];
      return {};
    }),
    updateAssistant: log("updateAssistant", (id: string, body: Record<string, unknown>) => {
      assistants = assistants.map((a) => (a["id"] === id ? { ...a, ...body } : a));
      return {};
    }),
    deleteAssistant: log("deleteAssistant", (id: string) => {
      assistants = assistants.filter((a) => a["id"] !== id);
    }),
    kobIntegrations: log("kobIntegrations", () => [
      { slug: "gmail", name: "Gmail", connected: true },
      { slug: "jira", name: "Jira", connected: false },
    ]),
    listNotes: log("listNotes", () => Array.from({ length: 11 }, (_, i) => ({ id: `n${i}`, title: `Note ${i}` }))),
    confirm: log("confirm", () => true),
  };
  return { bridge, calls: (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]) };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("the Assistants section", () => {
  it("creates, edits and deletes an assistant", async () => {
    const h = hub();
    render(<AssistantsSection bridge={h.bridge} />);
    expect(await screen.findByText("No assistants yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New assistant" }));
    const form = screen.getByRole("form", { name: "New assistant" });
    expect(within(form).getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    type("Name", "Reporter");
    type("Instructions", "Use sk-123 for the API");
    type("Conversation starters (one per line, up to 4)", "a\nb\nc\nd\ne");
    expect(screen.getByText("Only 4 starters are kept.")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Only some of my apps" }));
    await act(() => settle());
    expect(within(form).getAllByRole("checkbox").map((c) => c.parentElement?.textContent)).toContain("Gmail");
    expect(within(form).queryByText("Jira")).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "Gmail" }));
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(within(form).getByRole("alert").textContent).toBe("instructions hold a credential");
    type("Instructions", "Short weekly reports.");
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.calls("createAssistant")[1]?.[0]).toMatchObject({ name: "Reporter", starters: ["a", "b", "c", "d", "e"], apps: ["gmail"] });
    expect(h.calls("createAssistant")[1]?.[0]).not.toHaveProperty("scope");

    const list = screen.getByRole("list", { name: "Your assistants" });
    expect(within(list).getByRole("listitem").textContent).toBe("·ReporterPersonal");
    fireEvent.click(screen.getByRole("button", { name: "Edit Reporter" }));
    const edit = screen.getByRole("form", { name: "Edit assistant" });
    expect((screen.getByLabelText("Conversation starters (one per line, up to 4)") as HTMLTextAreaElement).value).toBe("a\nb\nc\nd\ne");
    type("Description", "Weekly numbers");
    fireEvent.click(screen.getByRole("checkbox", { name: "Only some of my apps" }));
    fireEvent.click(within(edit).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.calls("updateAssistant")[0]).toEqual(["a1", expect.objectContaining({ description: "Weekly numbers", apps: null })]);
    expect(screen.getByText("Personal · Weekly numbers")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Delete Reporter" }));
    await act(() => settle());
    expect(h.calls("confirm")).toEqual([['Delete the assistant "Reporter"? Chats started with it keep going.']]);
    expect(h.calls("deleteAssistant")).toEqual([["a1"]]);
    expect(screen.getByText("No assistants yet.")).toBeTruthy();
  });

  it("lets ten notes be ticked and offers sharing only to an admin", async () => {
    const h = hub(true);
    render(<AssistantsSection bridge={h.bridge} />);
    fireEvent.click(await screen.findByRole("button", { name: "New assistant" }));
    await act(() => settle());
    for (let i = 0; i < 10; i++) fireEvent.click(screen.getByRole("checkbox", { name: `Note ${i}` }));
    expect(screen.getByRole("checkbox", { name: "Note 10" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("checkbox", { name: "Note 0" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("checkbox", { name: "Share with my organization (everyone can use it; only its admins change it)" })).toBeTruthy();
  });

  it("creates once however fast Save is clicked", async () => {
    const h = hub();
    render(<AssistantsSection bridge={h.bridge} />);
    fireEvent.click(await screen.findByRole("button", { name: "New assistant" }));
    type("Name", "Once");
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.click(save);
    fireEvent.click(save);
    fireEvent.click(save);
    await act(() => settle());
    expect(h.calls("createAssistant").length).toBe(1);
  });

  it("says so when the server keeps no assistants", () => {
    const { listAssistants: _, ...rest } = hub().bridge;
    render(<AssistantsSection bridge={rest} />);
    expect(screen.getByRole("alert").textContent).toBe("This Larkspur server keeps no assistants.");
  });
});
