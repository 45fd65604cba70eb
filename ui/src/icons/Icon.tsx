import type { SVGProps } from "react";

// The line icons, drawn on a 24-unit grid in the current text colour; the stop square alone is filled.

export type ChatIconName =
  | "globe"
  | "document"
  | "table"
  | "code"
  | "codeFolder"
  | "bolt"
  | "layout"
  | "plus"
  | "book"
  | "download"
  | "folder"
  | "check"
  | "cross"
  | "stop"
  | "chevron"
  | "copy"
  | "refresh"
  | "paperclip"
  | "checklist"
  | "pen"
  | "send"
  | "sidebar"
  | "offline"
  | "gear"
  | "external"
  | "brain"
  | "trash"
  | "sliders"
  | "pulse"
  | "orbit"
  | "gauge"
  | "shield";

const PATHS: Record<ChatIconName, string> = {
  globe: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18",
  document: "M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 15.5h6M9 19h4",
  table: "M4 5h16v14H4zM4 10h16M4 15h16M10 5v14",
  code: "M9 8l-4 4 4 4M15 8l4 4-4 4",
  codeFolder: "M3 6h7l2 2h9v11H3zM10 11.5l-2 2 2 2M14 11.5l2 2-2 2",
  bolt: "M13 3L5 14h6l-1 7 8-11h-6z",
  layout: "M4 4h16v16H4zM4 9h16M10 9v11",
  plus: "M12 5v14M5 12h14",
  book: "M5 4h6a2 2 0 0 1 2 2v14a2 2 0 0 0-2-2H5zM19 4h-6v16h6z",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  folder: "M3 6h7l2 2h9v11H3z",
  check: "M5 12l5 5 9-10",
  cross: "M6 6l12 12M18 6L6 18",
  stop: "M8 6h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z",
  chevron: "M9 6l6 6-6 6",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  paperclip: "M8 12l6-6a3 3 0 0 1 4 4l-8 8a5 5 0 0 1-7-7l7-7",
  checklist: "M4 6l1.5 1.5L8 5M4 12l1.5 1.5L8 11M4 18l1.5 1.5L8 17M11 6h9M11 12h9M11 18h9",
  pen: "M4 20l4-1 11-11-3-3L5 16zM14 6l3 3",
  send: "M12 19V5M6 11l6-6 6 6",
  sidebar: "M4 5h16v14H4zM9 5v14",
  offline: "M3 3l18 18M8.5 8.5A7 7 0 0 0 5 12M12 5a9 9 0 0 1 7 3M12 19h0",
  gear: "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1",
  external: "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
  brain: "M12 5a3 3 0 0 0-5.5-1.5A3 3 0 0 0 4 8a3 3 0 0 0 0 5a3 3 0 0 0 3 5a3 3 0 0 0 5 1zM12 5a3 3 0 0 1 5.5-1.5A3 3 0 0 1 20 8a3 3 0 0 1 0 5a3 3 0 0 1-3 5a3 3 0 0 1-5 1zM12 5v14",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6",
  sliders: "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M16 4v4M10 10v4M18 16v4",
  pulse: "M3 12h4l2-5 4 10 2-5h6",
  orbit: "M12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4M12 4a8 8 0 1 0 0 16a8 8 0 1 0 0-16M18.4 3.8a1.6 1.6 0 1 0 0 3.2a1.6 1.6 0 1 0 0-3.2",
  gauge: "M3.5 17a8.5 8.5 0 0 1 17 0M12 17l4.5-5M6.3 11.3l1.1 1.1M12 8.5V10M17.7 11.3l-1.1 1.1",
  shield: "M12 3l7 3v5c0 5-3 8.5-7 10c-4-1.5-7-5-7-10V6z",
};

export type IconProps = { name: ChatIconName; size?: number } & Omit<SVGProps<SVGSVGElement>, "name" | "ref">;

/** One line icon; drawing attributes given beside the name (a colour, a stroke width, a title's id) go on
 * the SVG and win over the defaults. */
export function Icon({ name, size = 16, className, ...drawing }: IconProps) {
  const filled = name === "stop";
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...drawing}
      className={`icon icon-${name}${className ? ` ${className}` : ""}`}
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
