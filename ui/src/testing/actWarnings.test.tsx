import { act, render } from "@testing-library/react";
import { useState } from "react";
import { failOnActWarnings } from "./actWarnings";

// A view whose state the test changes from outside, as a promise settling after the test's last
// look would.
function Counter({ expose }: { expose: (bump: () => void) => void }) {
  const [n, setN] = useState(0);
  expose(() => setN((x) => x + 1));
  return <p>{n}</p>;
}

describe("the act() check every test runs under", () => {
  it("fails on an update outside act(), naming the component, and passes one inside it", () => {
    let bump: () => void = () => undefined;
    render(<Counter expose={(b) => (bump = b)} />);
    act(() => bump());
    expect(() => failOnActWarnings("this test")).not.toThrow();

    bump();
    bump();
    expect(() => failOnActWarnings("this test")).toThrow(
      /^this test let React update state outside act\(\) 2 times:\n\n.*An update to Counter inside a test was not wrapped in act/,
    );
    // Told once: the next test starts clean.
    expect(() => failOnActWarnings("this test")).not.toThrow();
  });
});
