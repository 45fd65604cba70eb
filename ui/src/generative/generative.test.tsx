import { render, screen } from "@testing-library/react";
import type { UiItem } from "../transcript/transcript";
import { cartesianLayout, chartProps, niceTicks, pieSlices, shortLabel } from "./chart";
import { GenerativeCards } from "./GenerativeCards";
import { formatValue } from "./numbers";

const item = (over: Partial<UiItem>): UiItem => ({ uiId: "u1", component: "chart", status: "done", props: {}, reason: "", ...over });

describe("values and ticks", () => {
  it.each([
    [1250, "US$", "US$ 1,250"],
    [1250, "$", "$ 1,250"],
    [3.5, "€ k", "€ 3.5 k"],
    [12.5, "%", "12.5%"],
    [70, "kg", "70 kg"],
    [2.345, undefined, "2.35"],
    [null, "kg", "–"],
  ])("%s with the unit %s reads %s", (value, unit, expected) => {
    expect(formatValue(value, unit, "en-US")).toBe(expected);
  });

  it.each([
    [0, [0, 1]],
    [-3, [0, 1]],
    [87, [0, 25, 50, 75, 100]],
    [4, [0, 1, 2, 3, 4]],
    [0.3, [0, 0.1, 0.2, 0.3]],
    [1000, [0, 250, 500, 750, 1000]],
  ])("the ticks of a maximum of %s", (max, ticks) => {
    expect(niceTicks(max)).toEqual(ticks);
  });
});

describe("the cartesian chart", () => {
  it("scales to the last tick; all-missing values still have the ticks 0 and 1", () => {
    const g = cartesianLayout(chartProps({ kind: "bar", labels: ["a", "b"], series: [{ name: "s", values: [null, 0] }] }));
    expect(g.ticks.map((t) => t.value)).toEqual([0, 1]);
    expect(g.ticks.map((t) => t.y)).toEqual([224, 12]);
  });

  it("draws every third of 30 labels and cuts long ones", () => {
    const labels = Array.from({ length: 30 }, (_, i) => `label ${i}`);
    const g = cartesianLayout(chartProps({ kind: "line", labels, series: [{ name: "s", values: [] }] }));
    expect(g.shownLabels.map((l) => l.index)).toEqual([0, 3, 6, 9, 12, 15, 18, 21, 24, 27]);
    expect(shortLabel("fifteen letters")).toBe("fifteen let…");
    expect(shortLabel("twelve chars")).toBe("twelve chars");
  });

  it("stacks bars from the stack so far; a negative value has no height and a missing one no bar", () => {
    const g = cartesianLayout(
      chartProps({ kind: "bar", stacked: true, labels: ["q1"], series: [{ name: "a", values: [30] }, { name: "b", values: [-5] }, { name: "c", values: [null] }, { name: "d", values: [10] }] }),
    );
    expect(g.ticks.at(-1)?.value).toBe(40);
    expect(g.bars.map((b) => [b.series, b.height])).toEqual([[0, 159], [1, 0], [3, 53]]);
    expect(g.bars[2]?.y).toBe(12);
    expect(new Set(g.bars.map((b) => b.x)).size).toBe(1);
  });

  it("puts side-by-side bars after one another around the label's centre", () => {
    const g = cartesianLayout(chartProps({ kind: "bar", labels: ["a"], series: [{ name: "x", values: [1] }, { name: "y", values: [2] }] }));
    expect(g.bars.map((b) => [b.x, b.width])).toEqual([[127.5, 214.5], [342, 214.5]]);
  });

  it("joins a line over a missing value and closes the area on the zero line", () => {
    const g = cartesianLayout(chartProps({ kind: "area", labels: ["a", "b", "c"], series: [{ name: "s", values: [4, null, 2] }] }));
    const line = g.lines[0];
    expect(line?.points.map((p) => p.label)).toEqual([0, 2]);
    expect(line?.area).toMatch(/^M151\.33\S* 12 L532\.66\S* 118 L532\.66\S* 224 L151\.33\S* 224 Z$/);
  });
});

describe("the pie", () => {
  it("draws a single non-zero value as one full circle and zero values as empty slices", () => {
    const slices = pieSlices(chartProps({ kind: "pie", labels: ["a", "b"], series: [{ name: "s", values: [0, 5] }] }));
    expect(slices[1]?.path).toBe("M0 0 L0 -90 A90 90 0 1 1 -0.01 -90 Z");
    expect(slices[0]?.path).toBe("M0 0 L0 -90 A90 90 0 0 1 0 -90 Z");
    const zero = pieSlices(chartProps({ kind: "pie", labels: ["a", "b"], series: [{ name: "s", values: [0, null] }] }));
    expect(zero.map((s) => s.share)).toEqual([0, 0]);
  });

  it("sets the large-arc flag past half a turn, clockwise from the top", () => {
    const [big, small] = pieSlices(chartProps({ kind: "pie", labels: ["a", "b"], series: [{ name: "s", values: [3, 1] }] }));
    expect(big?.path).toBe("M0 0 L0 -90 A90 90 0 1 1 -90 0 Z");
    expect(small?.path).toBe("M0 0 L-90 0 A90 90 0 0 1 0 -90 Z");
  });
});

describe("the card list", () => {
  it("draws a chart with its tooltips, a legend only for several series, and always one for a pie", () => {
    const { container } = render(
      <GenerativeCards
        items={[
          item({ uiId: "1", props: { kind: "bar", title: "Sales", unit: "%", labels: ["Q1"], series: [{ name: "EU", values: [12.5] }] } }),
          item({ uiId: "2", props: { kind: "line", labels: ["Q1"], series: [{ name: "EU", values: [1] }, { name: "US", values: [2] }] } }),
          item({ uiId: "3", props: { kind: "pie", labels: ["A", "B"], series: [{ name: "s", values: [1, 3] }] } }),
        ]}
      />,
    );
    const figures = [...container.querySelectorAll("figure.ui-chart")];
    expect(figures.map((f) => f.querySelectorAll(".ui-legend .ui-swatch").length)).toEqual([0, 2, 2]);
    expect(screen.getByRole("img", { name: "Sales" }).querySelector("rect title")?.textContent).toBe("Q1 · EU: 12.5%");
    expect(screen.getByRole("img", { name: "Chart" })).toBeTruthy();
    expect([...screen.getByRole("img", { name: "Pie chart" }).querySelectorAll("title")].map((t) => t.textContent)).toEqual(["A: 1 (25%)", "B: 3 (75%)"]);
  });

  it("aligns numeric table columns, shows a dash for empty cells and counts more than 10 rows", () => {
    const rows = (n: number) => Array.from({ length: n }, (_, i) => [`r${i}`, i === 0 ? null : i * 1000.456]);
    const { container, rerender } = render(<GenerativeCards items={[item({ component: "table", props: { columns: ["Name", "Total"], rows: rows(11) } })]} />);
    expect([...container.querySelectorAll("th")].map((th) => th.className)).toEqual(["", "num"]);
    expect([...container.querySelectorAll("tbody tr:nth-child(-n+2) td.num")].map((td) => td.textContent)).toEqual(["–", "1,000.46"]);
    expect(container.querySelector(".ui-foot")?.textContent).toBe("11 rows");
    rerender(<GenerativeCards items={[item({ component: "table", props: { columns: ["Name", "Total"], rows: rows(10) } })]} />);
    expect(container.querySelector(".ui-foot")).toBeNull();
    rerender(<GenerativeCards items={[item({ component: "table", props: { columns: ["Total"], rows: [] } })]} />);
    expect(container.querySelectorAll(".num").length).toBe(0);
  });

  it("shows a key number's arrow, delta and tone", () => {
    const { container } = render(
      <GenerativeCards
        items={[
          item({
            component: "metrics",
            props: { items: [{ label: "Revenue", value: "€ 2.1 M", delta: "+4%", trend: "up", good: true }, { label: "Churn", value: "3%", trend: "down" }, { label: "Cost", value: "9", delta: "+1", good: false }, { label: "Plain", value: "1" }] },
          }),
        ]}
      />,
    );
    expect([...container.querySelectorAll(".ui-tile")].map((t) => [t.querySelector(".ui-tile-delta")?.className ?? null, t.querySelector(".ui-tile-delta")?.textContent ?? null])).toEqual([
      ["ui-tile-delta good", "↑ +4%"],
      ["ui-tile-delta", "↓"],
      ["ui-tile-delta bad", "+1"],
      [null, null],
    ]);
  });

  it("notes what it can't draw, a card still drawing and an invalid one", () => {
    const { container } = render(
      <GenerativeCards
        items={[
          item({ uiId: "a", component: "map", props: { x: 1 } }),
          item({ uiId: "b", component: "metrics", status: "drawing" }),
          item({ uiId: "c", component: "table", status: "invalid", reason: "rows must be lists" }),
          item({ uiId: "d", component: "chart", status: "done" }),
        ]}
      />,
    );
    expect([...container.querySelectorAll(".ui-cards > *")].map((e) => [e.className, e.textContent])).toEqual([
      ["ui-note", "Larkspur can't draw a “map” yet."],
      ["ui-card ui-drawing", "Drawing the key numbers…"],
      ["ui-note", "Couldn't draw the table: rows must be lists"],
      ["ui-note", "Couldn't draw the chart: "],
    ]);
  });
});
