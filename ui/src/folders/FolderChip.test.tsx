import { fireEvent, render, screen } from "@testing-library/react";
import { FolderChip } from "./FolderChip";

describe("FolderChip", () => {
  it.each([
    ["an open folder", { open: { id: "w1", label: "shop", path: "/home/u/shop" }, missing: null }, "Workspace: shop", "/home/u/shop"],
    ["a missing folder", { open: null, missing: { id: "w1", label: "shop" } }, "Workspace: shop (not found)", "This chat's folder isn't on this computer: choose it again"],
    ["no folder", { open: null, missing: null }, "Open a folder", "Open a folder to work in"],
  ])("%s", (_n, folder, name, title) => {
    const onToggle = vi.fn();
    render(<FolderChip folder={folder} panelOpen={false} onToggle={onToggle} />);
    const chip = screen.getByRole("button", { name });
    expect(chip.getAttribute("title")).toBe(title);
    fireEvent.click(chip);
    expect(onToggle).toHaveBeenCalledTimes(1);
  });
});
