import "./panes.css";

/** A line that says what is being read, with a spinner that assistive technology skips. */
export function LoadingLine({ label }: { label: string }) {
  return (
    <p className="loading-line" role="status">
      <span className="spinner" aria-hidden="true" />
      {label}
    </p>
  );
}
