// Message lookup with {name} placeholders, and the page's number and date formats.
import { catalogue, type Table } from './catalogue';

export { catalogue };
export type Params = Record<string, unknown> | null | undefined;

function lookup(key: string): string | null {
  let node: string | Table = catalogue;
  for (const part of key.split('.')) {
    if (typeof node === 'string' || !Object.hasOwn(node, part)) return null;
    node = node[part];
  }
  return typeof node === 'string' ? node : null;
}

function plain(value: unknown): string {
  if (Array.isArray(value)) return value.map(plain).join(', ');
  if (value === null) return 'null';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** Fills {name} placeholders in one pass; unknown names stay as written. */
export function fill(text: string, params: Params): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    if (!params || !Object.hasOwn(params, name) || params[name] === undefined) return whole;
    return plain(params[name]);
  });
}

/** The text of a dotted key, or the key itself when it names no text. */
export function t(key: string, params?: Params): string {
  const text = lookup(key);
  return text === null ? key : fill(text, params);
}

/** `t` with the "_one" form when count is exactly 1. */
export function tCount(key: string, count: number, params?: Params): string {
  return t(count === 1 ? `${key}_one` : key, { count, ...params });
}

export const errorMessage = (code: string, params?: Params) => t(`errors.${code}.message`, params);
export const errorRemedy = (code: string, params?: Params) => t(`errors.${code}.remedy`, params);

const britishAngle = new Intl.NumberFormat('en-GB', { maximumFractionDigits: 1 });

export function noteText(code: string, params?: Params): string {
  let values = params;
  if (code === 'family_slope_inferred' && params && Object.hasOwn(params, 'italic_angle')) {
    const angle = params.italic_angle;
    if (typeof angle === 'number' && Number.isFinite(angle)) {
      values = { ...params, italic_angle: britishAngle.format(angle).replace(/^-/, '\u2212') };
    }
  }
  return t(`notes.${code}`, values);
}

const american = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });

export function formatNumber(value: number): string {
  return american.format(value);
}

const dateFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });
const timeFormat = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/** A report timestamp as a British date and a 24-hour time in local time. */
export function formatDateTime(value: string | number): { date: string; time: string } {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return { date: String(value), time: '' };
  return { date: dateFormat.format(date), time: timeFormat.format(date) };
}
