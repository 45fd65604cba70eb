// Numbers of the generated cards: the user's locale, at most two decimals.

const formats = new Map<string, Intl.NumberFormat>();

export function formatNumber(value: number, locale?: string): string {
  const key = locale ?? "";
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, { maximumFractionDigits: 2 });
    formats.set(key, f);
  }
  return f.format(value);
}

// A currency sign ("$" after up to two capitals, or €, £, ¥), then an optional suffix such as "k".
const CURRENCY = /^([A-Z]{0,2}\$|[€£¥])\s*(.*)$/u;

/** The text of one value with its unit; a missing value is an en dash. */
export function formatValue(value: number | null | undefined, unit?: string | null, locale?: string): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "–";
  const n = formatNumber(value, locale);
  if (!unit) return n;
  const currency = CURRENCY.exec(unit);
  if (currency) {
    const suffix = (currency[2] ?? "").trim();
    return suffix === "" ? `${currency[1]} ${n}` : `${currency[1]} ${n} ${suffix}`;
  }
  if (unit === "%") return `${n}%`;
  return `${n} ${unit}`;
}
