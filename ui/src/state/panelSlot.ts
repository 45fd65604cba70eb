// One entry of the window's right-hand panel list: the list itself is in RightPanels, the canvas
// panels' entries in canvasSlots; both stand on this type alone.

import type { ReactNode } from "react";

export interface PanelSlot {
  id: string;
  /** A canvas panel takes a wider third column than a side panel. */
  canvas: boolean;
  open: boolean;
  render: () => ReactNode;
}
