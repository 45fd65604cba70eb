import { render } from "@testing-library/react";
import { PlaceholderList } from "./PlaceholderList";

describe("the placeholder list", () => {
  it.each([
    ["skill-list" as const, "li.skeleton-row"],
    ["app-grid" as const, "li.app-card.skeleton-row"],
  ])("draws %s rows with a tile and two bars of the row's widths", (kind, row) => {
    const { container } = render(<PlaceholderList rows={4} kind={kind} />);
    const list = container.querySelector(`ul.${kind}.skeleton`)!;
    expect(list.getAttribute("aria-hidden")).toBe("true");
    const rows = [...list.querySelectorAll(row)];
    expect(rows.map((r) => r.querySelectorAll(".skeleton-tile").length)).toEqual([1, 1, 1, 1]);
    expect(rows.map((r) => [...r.querySelectorAll<HTMLElement>(".skeleton-bar")].map((b) => b.style.width))).toEqual([
      ["45%", "60%"],
      ["62%", "83%"],
      ["49%", "76%"],
      ["66%", "69%"],
    ]);
  });
});
