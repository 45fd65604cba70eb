import { Icon } from "../icons/Icon";
import { modeChoice, modeOptions, modeTooltip, shownMode, type ModeMenuInput } from "./modes";

export interface ModeMenuProps extends ModeMenuInput {
  disabled: boolean;
  /** Only its shield shows (the top bar is short of room); the select lies over it and still opens. */
  compact?: boolean;
  onMode: (mode: string) => void;
  onFree: (on: boolean) => void;
}

export function ModeMenu(props: ModeMenuProps) {
  const shown = shownMode(props);
  const options = modeOptions(props);
  // The shown mode's label is drawn as text, as wide as it is; the select lies over the whole
  // menu, unseen, so the keyboard, a screen reader and a click still work it as a select.
  const label = options.find((o) => o.value === shown)?.text ?? "";
  return (
    <label className={`mode-menu${props.free ? " free" : ""}${props.compact ? " compact" : ""}`} title={modeTooltip(props)}>
      <Icon name="shield" size={13} />
      <span className="mode-menu-label" aria-hidden="true">
        {label}
      </span>
      <select
        aria-label="Permission mode"
        value={shown}
        disabled={props.disabled}
        onChange={(e) => {
          const choice = modeChoice(props, e.target.value);
          if (choice.type === "free") props.onFree(choice.on);
          else props.onMode(choice.mode);
        }}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled} title={o.title}>
            {o.text}
          </option>
        ))}
      </select>
    </label>
  );
}
