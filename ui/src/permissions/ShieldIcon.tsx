export function ShieldIcon({ size = 16 }: { size?: number }) {
  return (
    <svg
      className="icon icon-shield"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M12 3l7 3v5c0 5-3 8.5-7 10c-4-1.5-7-5-7-10V6z" />
    </svg>
  );
}
