import { act, fireEvent, render, screen } from "@testing-library/react";
import { UpdateBanner, type UpdateSource } from "./UpdateBanner";

const info = {
  current: "0.3.24",
  version: "0.3.25",
  notes: "Faster.",
  download_url: "https://hub.example/downloads/l.tar.gz",
  installable: true,
};

function source(over: Partial<UpdateSource> = {}) {
  let progress: ((r: number, t: number) => void) | undefined;
  let finish: (ok: boolean) => void = () => undefined;
  const backend: UpdateSource = {
    checkUpdate: vi.fn(async () => info),
    installUpdate: vi.fn(
      () => new Promise<unknown>((resolve, reject) => (finish = (ok) => (ok ? resolve(null) : reject(new Error("the update failed: cut"))))),
    ),
    onUpdateProgress: (h) => {
      progress = h;
      return () => (progress = undefined);
    },
    openUrl: vi.fn(async () => undefined),
    ...over,
  };
  return { backend, progress: (r: number, t: number) => progress?.(r, t), finish: (ok: boolean) => finish(ok) };
}

describe("update banner", () => {
  it("shows the offer and the download's progress while installing", async () => {
    const s = source();
    render(<UpdateBanner backend={s.backend} />);
    expect(await screen.findByText("Larkspur 0.3.25 is available (you have 0.3.24). Faster.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install and restart" }));
    const button = screen.getByRole("button", { name: "Installing…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Later" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => s.progress(512, 1024));
    expect(screen.getByRole("button", { name: "Installing… 50%" })).toBeTruthy();
    await act(async () => s.finish(false));
    expect(screen.getByText(/the update failed: cut$/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Install and restart" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(s.backend.openUrl).toHaveBeenCalledWith(info.download_url);
  });

  it("offers the download when the update can't be installed, and hides on Later", async () => {
    const s = source({ checkUpdate: vi.fn(async () => ({ ...info, installable: false })) });
    render(<UpdateBanner backend={s.backend} />);
    expect(await screen.findByRole("button", { name: "Download" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Install and restart" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
