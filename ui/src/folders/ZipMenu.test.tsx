import { fireEvent, render, screen } from "@testing-library/react";
import { ZipMenu } from "./ZipMenu";

describe("the zip control", () => {
  it("exports with or without git's history and imports", () => {
    const onExport = vi.fn();
    const onImport = vi.fn();
    render(<ZipMenu hasFolder busy={null} onExport={onExport} onImport={onImport} />);
    fireEvent.click(screen.getByRole("button", { name: "Zip export and import" }));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "with git history" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Export .zip…" }));
    expect(onExport).toHaveBeenCalledWith(true);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Zip export and import" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Import .zip…" }));
    expect(onImport).toHaveBeenCalledTimes(1);
  });

  it("offers no export without a folder", () => {
    render(<ZipMenu hasFolder={false} busy={null} onExport={vi.fn()} onImport={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Zip export and import" }));
    expect((screen.getByRole("menuitem", { name: "Export .zip…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("menuitem", { name: "Import .zip…" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["export", "Exporting…"],
    ["import", "Importing…"],
  ] as const)("shows a running %s instead of the menu", (busy, text) => {
    render(<ZipMenu hasFolder busy={busy} onExport={vi.fn()} onImport={vi.fn()} />);
    expect(screen.getByRole("status").textContent).toBe(text);
    expect(screen.queryByRole("button", { name: "Zip export and import" })).toBeNull();
  });
});
