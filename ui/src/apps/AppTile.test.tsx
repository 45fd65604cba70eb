import { render, screen } from "@testing-library/react";
import { AppTile } from "./AppTile";
import { brandFor, tileColour } from "./appArt";

// The colour as the DOM writes it back.
const css = (colour: string) => {
  const probe = document.createElement("span");
  probe.style.background = colour;
  return probe.style.background;
};

it.each([
  ["a glyph brand by slug", { slug: "monday", name: "monday.com" }, "m", "rgb(97, 97, 255)", "15px"],
  ["a two-letter glyph, smaller", { slug: "salesforce", name: "Salesforce" }, "SF", "rgb(0, 161, 224)", "12px"],
  ["a brand found by its name", { name: "Microsoft Teams" }, "T", "rgb(80, 89, 201)", "15px"],
  ["a known slug without artwork", { name: "Granola MCP" }, "G", css(tileColour("granolamcp")), "15px"],
  ["a blank name", { name: "  " }, "?", css(tileColour("")), "15px"],
])("%s", (_, props, text, background, fontSize) => {
  render(<AppTile {...props} />);
  const tile = screen.getByTestId("app-glyph");
  expect(tile.textContent).toBe(text);
  expect(tile.style.background).toBe(background);
  expect(tile.style.fontSize).toBe(fontSize);
  expect(tile.style.borderRadius).toBe("9px");
});

it("falls back from an unknown slug to the name", () => {
  expect(brandFor("nothing_known", "Slack")?.glyph).toBe("#");
  expect(tileColour("ab")).toBe(`hsl(${(97 * 31 + 98) % 360} 45% 52%)`);
});
