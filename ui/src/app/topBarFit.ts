// How the top bar stays one row beside a panel or in a narrow window: when its controls don't fit
// beside a title of ten characters, it makes room one step at a time, in this order. The folder
// and instructions chips drop their labels first; then the controls leave the bar for the one
// "More" menu from the end of the bar's order; then the mode menu drops its label (it never
// leaves: the permission mode stays in sight); last the folder control leaves too. The Fully free
// pill never moves.

/** The top bar's controls in their order. */
export const BAR_ORDER = ["free", "mode", "folder", "instructions", "preview", "debug", "files", "activity"] as const;
export type BarId = (typeof BAR_ORDER)[number];

export interface BarFit {
  /** Shown without their labels. */
  compact: ReadonlySet<BarId>;
  /** In the More menu, in the bar's order. */
  moved: readonly BarId[];
}

const LABELLED: readonly BarId[] = ["folder", "instructions"];
const LEAVE_FROM_THE_END: readonly BarId[] = ["activity", "files", "debug", "preview", "instructions"];

/** The fits to try for the controls present, from everything as it is (the first) to the most compact. */
export function barFits(present: readonly BarId[]): BarFit[] {
  const has = new Set(present);
  const compact = new Set<BarId>();
  const moved = new Set<BarId>();
  const fits: BarFit[] = [];
  const push = () => fits.push({ compact: new Set(compact), moved: BAR_ORDER.filter((id) => moved.has(id)) });
  push();
  const labelled = LABELLED.filter((id) => has.has(id));
  if (labelled.length > 0) {
    for (const id of labelled) compact.add(id);
    push();
  }
  for (const id of LEAVE_FROM_THE_END) {
    if (!has.has(id)) continue;
    moved.add(id);
    push();
  }
  if (has.has("mode")) {
    compact.add("mode");
    push();
  }
  if (has.has("folder")) {
    moved.add("folder");
    push();
  }
  return fits;
}
