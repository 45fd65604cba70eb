import { Icon } from "../chat/Icon";
import { modeChoice, modeOptions, modeTooltip, shownMode, type ModeMenuInput } from "./modes";

export interface ModeMenuProps extends ModeMenuInput {
  disabled: boolean;
  onMode: (mode: string) => void;
  onFree: (on: boolean) => void;
}

export function ModeMenu(props: ModeMenuProps) {
  const shown = shownMode(props);
  return (
    <label className={`mode-menu${props.free ? " free" : ""}`} title={modeTooltip(props)}>
      <Icon name="shield" size={13} />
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
        {modeOptions(props).map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled} title={o.title}>
            {o.text}
          </option>
        ))}
      </select>
    </label>
  );
}
