import { Icon } from "../icons/Icon";

/** The panes' refresh button: disabled and marked busy while its load runs. */
export function RefreshButton({ busy, onClick }: { busy: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={busy ? "icon-button refreshing" : "icon-button"}
      aria-label="Refresh"
      title={busy ? "Loading…" : "Refresh"}
      aria-busy={busy}
      disabled={busy}
      onClick={onClick}
    >
      <Icon name="refresh" size={15} />
    </button>
  );
}
