import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "../app/App";
import { fakeChat, settle } from "../testing/fakeChatBackend";
import { setStorage } from "../state/localState";
import { CallRunner, type RunnerBridge } from "./runner";
import { memoryStorage } from "../testing/memoryStorage";

beforeEach(() => setStorage(memoryStorage()));
afterAll(() => setStorage(undefined));

describe("client calls in the window", () => {
  it("asks with a card in the dock, runs the call once allowed, and posts each answer to the Hub", async () => {
    const f = fakeChat();
    const posted: unknown[] = [];
    f.answers["plugin:dialog|open"] = () => "/home/u/shop";
    f.answers["workspaces_open"] = (a) => ({ id: "w1", label: "shop", path: a["path"], mode: "ask" });
    f.answers["workspace_nested_instructions"] = () => [];
    f.answers["client_call"] = (a) =>
      a["consent"] === null
        ? { ok: false, error: { kind: "ask", message: "waiting", rule: "edit: a.txt", subject: "a.txt", sandboxed: false } }
        : { ok: true, value: { created: true, lines: 2 } };
    f.answers["hub_request"] = (a) => {
      if (String(a["path"]).endsWith("/client-results")) posted.push(a["body"]);
      return null;
    };
    const bridge = f.backend as unknown as RunnerBridge;
    render(<App backend={f.backend} runner={new CallRunner(bridge)} />);

    fireEvent.click(await screen.findByRole("button", { name: "Open a folder" }));
    fireEvent.click(await screen.findByRole("button", { name: "Open a folder…" }));
    expect(await screen.findByRole("button", { name: "Workspace: shop" })).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Permission mode" }) as HTMLSelectElement).value).toBe("ask");

    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "write a.txt" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    const turn = f.turns[0];
    act(() => turn?.emit({ type: "client_call", call_id: "k1", kind: "fs.write", args: { path: "a.txt", content: "x\ny" } }));
    await act(() => settle());

    fireEvent.click(await screen.findByRole("button", { name: "Allow once" }));
    await act(() => settle());
    const runs = f.native.calls.filter((c) => c.cmd === "client_call").map((c) => [c.args["workspaceId"], c.args["consent"]]);
    expect(runs).toEqual([
      ["w1", null],
      ["w1", "once"],
    ]);
    expect(posted).toEqual([{ call_id: "k1", kind: "fs.write", ok: true, value: { created: true, lines: 2 }, summary: "created, 2 lines" }]);
    expect(screen.getByText("created, 2 lines")).toBeTruthy();
    expect(screen.queryByRole("group", { name: /^Allow:/ })).toBeNull();

    act(() => turn?.emit({ type: "client_call", call_id: "k2", kind: "fs.write", args: { path: "b.txt" } }));
    await act(() => settle());
    fireEvent.click(await screen.findByRole("button", { name: "Don't allow" }));
    await act(() => settle());
    expect(posted[1]).toEqual({
      call_id: "k2",
      kind: "fs.write",
      ok: false,
      error: { kind: "refused", message: "the user didn't allow it" },
    });
  });

  it("answers an approval card with a new turn, once however fast the clicks", async () => {
    const f = fakeChat();
    render(<App backend={f.backend} />);
    fireEvent.change(await screen.findByLabelText("Message"), { target: { value: "mail the team" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(() => settle());
    act(() => {
      f.turns[0]?.emit({ type: "approval", kind: "email.send", text: "Send it?", title: "Send a mail", app: "gmail" });
      f.turns[0]?.emit({ type: "message_done", content: "Send it?", file_refs: [] });
      f.turns[0]?.end();
    });
    await act(() => settle());
    const approve = await screen.findByRole("button", { name: "Approve" });
    fireEvent.click(approve);
    fireEvent.click(approve);
    await act(() => settle());
    expect(f.turns).toHaveLength(2);
    expect(f.turns[1]?.body).toMatchObject({ text: "Approve", reply: "confirm" });
  });
});
