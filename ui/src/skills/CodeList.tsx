/** Names shown as code, one after another with `sep` between them. */
export function CodeList({ items, sep }: { items: readonly string[]; sep: string }) {
  return (
    <>
      {items.map((f, i) => (
        <span key={f}>
          {i > 0 && sep}
          <code>{f}</code>
        </span>
      ))}
    </>
  );
}
