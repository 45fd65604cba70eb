import { codeParts } from "./codeParts";

/** A native text with its backticked parts shown as code. */
export function CodeText({ text }: { text: string }) {
  return (
    <>
      {codeParts(text).map((p, i) => (p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>))}
    </>
  );
}
