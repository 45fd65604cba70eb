import { Icon } from "../icons/Icon";
import { UPLOAD_HINT } from "../chat/Composer";

export function DropOverlay() {
  return (
    <div className="drop-overlay">
      <Icon name="paperclip" size={28} />
      <strong>Drop a file to ask about it</strong>
      <span>{UPLOAD_HINT}</span>
    </div>
  );
}
