export interface BrandMarkProps {
  size?: number;
}

// The product's mark: a rounded coral square with a white flower spike in it.
export function BrandMark({ size = 22 }: BrandMarkProps) {
  return (
    <svg
      className="brand-mark"
      width={size}
      height={size}
      viewBox="0 0 48 48"
      aria-hidden="true"
      focusable="false"
    >
      <rect width="48" height="48" rx="11" fill="#eb6658" />
      <path
        fill="#fff"
        d="M24 8c2.4 0 4 1.8 4 4s-1.6 4-4 4-4-1.8-4-4 1.6-4 4-4zm-5 9c2.3 0 3.8 1.7 3.8 3.8S21.3 24.6 19 24.6s-3.8-1.7-3.8-3.8S16.7 17 19 17zm10 0c2.3 0 3.8 1.7 3.8 3.8s-1.5 3.8-3.8 3.8-3.8-1.7-3.8-3.8S26.7 17 29 17zm-5 8.4c2.2 0 3.6 1.6 3.6 3.6s-1.4 3.6-3.6 3.6-3.6-1.6-3.6-3.6 1.4-3.6 3.6-3.6zM22.8 33h2.4v8h-2.4z"
      />
    </svg>
  );
}
