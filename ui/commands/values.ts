// Small helpers for values that come from the native side and the engine.

export type Obj = Record<string, unknown>;

/** A JSON object: not null and not an array. */
export const isObject = (value: unknown): value is Obj => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The last "/" segment of a path; anything that is not a text counts as "". */
export const fileName = (path: unknown): string => {
  const text = typeof path === 'string' ? path : '';
  return text.slice(text.lastIndexOf('/') + 1);
};

/**
 * A record kept as received: a copy with no prototype, which the page's stores hold as it is
 * instead of watching each of its members. For large answers (face facts, plans) that are only
 * ever replaced whole, never changed in place.
 */
export function asReceived<T>(value: T): T {
  if (!isObject(value)) return value;
  return Object.assign(Object.create(null), value) as T;
}
