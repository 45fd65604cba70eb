import { render } from "@testing-library/react";
import { Icon } from "./Icon";

describe("line icons", () => {
  it.each([
    ["gauge", "none", "currentColor"],
    ["orbit", "none", "currentColor"],
    ["stop", "currentColor", "none"],
  ] as const)("%s is drawn with fill %s and stroke %s", (name, fill, stroke) => {
    const svg = render(<Icon name={name} size={14} />).container.querySelector("svg");
    expect([svg?.getAttribute("fill"), svg?.getAttribute("stroke"), svg?.getAttribute("stroke-width"), svg?.getAttribute("width")]).toEqual([
      fill,
      stroke,
      "1.8",
      "14",
    ]);
  });
});
