import { fireEvent, render, screen } from "@testing-library/react";
import { Sidebar, type SidebarProps } from "./Sidebar";

const now = new Date(2026, 5, 15, 12);
function props(over: Partial<SidebarProps> = {}): SidebarProps {
  return {
    chats: [
      { id: "c1", title: "Plans", updated_at: new Date(2026, 5, 15, 9).toISOString(), assistant: { name: "Writer", emoji: "✍️" } },
      { id: "c2", updated_at: new Date(2026, 5, 1).toISOString() },
    ],
    activeId: "c1",
    busy: false,
    hubUrl: "https://hub.example",
    status: "connected",
    onNewChat: vi.fn(),
    onOpenChat: vi.fn(),
    onDeleteChat: vi.fn(),
    onOpenSettings: vi.fn(),
    now,
    ...over,
  };
}

describe("sidebar", () => {
  it("shows the brand, groups chats by day and names untitled ones", () => {
    const p = props();
    const { container } = render(<Sidebar {...p} />);
    expect(container.querySelector(".brand svg.brand-mark")?.getAttribute("width")).toBe("22");
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["Today", "Older"]);
    const active = screen.getByRole("button", { name: "Plans" });
    expect(active.getAttribute("aria-current")).toBe("page");
    expect(active.getAttribute("title")).toBe("Plans (Writer)");
    fireEvent.click(screen.getByRole("button", { name: "Delete Untitled" }));
    expect(p.onDeleteChat).toHaveBeenCalledWith("c2");
  });

  it("disables every chat control while a reply runs", () => {
    render(<Sidebar {...props({ busy: true })} />);
    const buttons = screen.getAllByRole("button").filter((b) => b.getAttribute("aria-label") !== "Settings");
    expect(buttons.length).toBe(5);
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("says why the chat controls wait while a reply runs, and points each of them to it", () => {
    const { rerender } = render(<Sidebar {...props({ busy: true })} />);
    const buttons = screen.getAllByRole("button").filter((b) => b.getAttribute("aria-label") !== "Settings");
    const reasons = buttons.map((b) => document.getElementById(b.getAttribute("aria-describedby") ?? "")?.textContent);
    expect(new Set(reasons)).toEqual(new Set(["A reply is still running: stop it, or wait for it to finish."]));
    rerender(<Sidebar {...props({ busy: false })} />);
    expect(screen.queryByText(/A reply is still running/)).toBeNull();
    expect(screen.getAllByRole("button").some((b) => b.hasAttribute("aria-describedby"))).toBe(false);
  });

  it.each([
    ["connected", "Connected", "Larkspur Hub at https://hub.example"],
    ["syncing", "Syncing…", "Refreshing your chats and Velmor connections. Larkspur Hub at https://hub.example"],
    ["offline", "Offline", "Can't reach the Larkspur Hub at https://hub.example. Is Tailscale on?"],
  ] as const)("shows the Hub %s", (status, label, title) => {
    render(<Sidebar {...props({ status })} />);
    const s = screen.getByRole("status");
    expect(s.textContent).toBe(label);
    expect(s.getAttribute("title")).toBe(title);
  });

  it("says where chats will appear when there are none", () => {
    render(<Sidebar {...props({ chats: [] })} />);
    expect(screen.getByText("Your chats will appear here.")).toBeTruthy();
  });
});
