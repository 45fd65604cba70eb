// Texts of the native side mark code between backticks ("a rule is `kind: pattern`"): the parts
// to show as text and as code, so the user never reads the backticks themselves.

export type TextPart = { code: boolean; text: string };

/** The text split at pairs of backticks; a backtick without its pair stays as text. */
export function codeParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let rest = text;
  for (;;) {
    const open = rest.indexOf("`");
    const close = open < 0 ? -1 : rest.indexOf("`", open + 1);
    if (close < 0) break;
    if (open > 0) parts.push({ code: false, text: rest.slice(0, open) });
    if (close > open + 1) parts.push({ code: true, text: rest.slice(open + 1, close) });
    rest = rest.slice(close + 1);
  }
  if (rest !== "" || parts.length === 0) parts.push({ code: false, text: rest });
  return parts;
}
