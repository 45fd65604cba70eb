import type { ReactNode } from "react";

/** A form's error line, read out when it appears; nothing while there is none. */
export function FormError({
  text,
  inline = false,
  className = "form-error",
}: {
  text: ReactNode;
  inline?: boolean;
  className?: string;
}) {
  if (text === null || text === undefined) return null;
  const Tag = inline ? "span" : "p";
  return (
    <Tag role="alert" className={className}>
      {text}
    </Tag>
  );
}
