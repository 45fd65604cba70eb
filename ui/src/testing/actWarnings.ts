// Every test file runs with this: a React warning about act() fails the test it came in.
//
// React warns when a state update lands outside act(): the test then looked at a screen the user
// would not see yet, or its work ran on past its end (an effect's promise settling after the last
// assertion). Such a test is mended where it lets the update escape; the failure carries React's
// warnings in full, with the component each names and where it sits.

import { format } from "node:util";
import { afterAll, afterEach } from "vitest";

// React's own words in every such warning: "An update to X inside a test was not wrapped in
// act(...)", "... not configured to support act(...)", "You called act(async () => ...) without
// await", "overlapping act() calls".
const ACT_WARNING = /\bact\(/;

const seen: string[] = [];
const consoleError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  if (typeof args[0] === "string" && ACT_WARNING.test(args[0])) seen.push(format(...args));
  else consoleError(...args);
};

/** Throws with the act() warnings React gave since the last call, if it gave any. */
export function failOnActWarnings(where: string): void {
  if (seen.length === 0) return;
  const warnings = seen.splice(0);
  const times = warnings.length === 1 ? "once" : `${warnings.length} times`;
  const distinct = [...new Set(warnings)];
  throw new Error(`${where} let React update state outside act() ${times}:\n\n${distinct.join("\n\n")}`);
}

// After hooks run last-registered first, so Testing Library's cleanup (registered by the test file)
// has unmounted the test's views by the time this looks.
afterEach(() => failOnActWarnings("the test"));
// What settles after a file's last test still fails the file.
afterAll(() => failOnActWarnings("the file's last test"));
