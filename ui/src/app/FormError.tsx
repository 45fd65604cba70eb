/** A form's error line, read out when it appears; nothing while there is none. */
export function FormError({ text, inline = false }: { text: string | null; inline?: boolean }) {
  if (text === null) return null;
  const Tag = inline ? "span" : "p";
  return (
    <Tag role="alert" className="form-error">
      {text}
    </Tag>
  );
}
