// The JSON text of outgoing messages. A record that is never changed in place (face facts as
// received: ~21 KB each, five hundred of them in every plan request) is serialized once; each
// message is then spliced from those texts and the few small parts around them. The text is
// always exactly JSON.stringify's.

/** The text of one kept record, as received; `bytes` is its UTF-8 encoding. */
export interface KeptText {
  readonly text: string;
  bytes?: Uint8Array<ArrayBuffer>;
  /** The name the window's side holds it by, once sent there. */
  sent?: string;
}

const kept = new WeakMap<object, KeptText>();

/**
 * Marks a record as received, to be sent back whole, and takes from it the members in `unread`:
 * the page never reads them, and they go back in the record's text (a face's glyph names and
 * code points, hundreds per face). The record is the page's from then on and stays as it is.
 */
export function keepWhole<T extends object>(record: T, unread: readonly string[]): T {
  const text = JSON.stringify(record);
  for (const key of unread) delete (record as Record<string, unknown>)[key];
  kept.set(record, { text });
  return record;
}

const hasToJson = (value: object) => typeof (value as { toJSON?: unknown }).toJSON === 'function';

const isPlain = (value: object) => {
  const proto = Object.getPrototypeOf(value);
  return (proto === Object.prototype || proto === null) && !hasToJson(value);
};

const isPlainOrArray = (value: object) => (Array.isArray(value) ? !hasToJson(value) : isPlain(value));

/**
 * JSON.stringify(value) as a list of pieces: texts and the kept records' texts, in order.
 * Undefined when JSON.stringify gives undefined. `at` receives the JSON pointer of each kept
 * record, in the same order.
 */
export function jsonPieces(value: unknown, at?: string[]): (string | KeptText)[] | undefined {
  const pieces: (string | KeptText)[] = [];
  let run = '';
  // A value that is written whole by JSON.stringify (a primitive, a Date, anything with toJSON),
  // as the member `key` of its holder, so toJSON sees the same key; undefined when left out.
  const whole = (key: string, item: unknown): string | undefined => {
    if (item === null || (typeof item !== 'object' && typeof item !== 'function' && typeof item !== 'bigint')) {
      return JSON.stringify(item);
    }
    const text = JSON.stringify({ [key]: item });
    return text === '{}' ? undefined : text.slice(JSON.stringify(key).length + 2, -1);
  };
  const splices = (item: unknown): item is object => item !== null && typeof item === 'object' && isPlainOrArray(item);
  // Writes one plain object, array or kept record, found at `pointer`.
  const write = (item: object, pointer: string): void => {
    const entry = kept.get(item);
    if (entry && isPlain(item)) {
      if (run) pieces.push(run);
      pieces.push(entry);
      at?.push(pointer);
      run = '';
    } else if (Array.isArray(item)) {
      run += '[';
      for (let i = 0; i < item.length; i++) {
        if (i > 0) run += ',';
        const element: unknown = item[i];
        if (splices(element)) write(element, `${pointer}/${i}`);
        else run += whole(String(i), element) ?? 'null';
      }
      run += ']';
    } else {
      run += '{';
      let first = true;
      for (const key of Object.keys(item)) {
        const member = (item as Record<string, unknown>)[key];
        const text = splices(member) ? '' : whole(key, member);
        if (text === undefined) continue;
        run += `${first ? '' : ','}${JSON.stringify(key)}:${text}`;
        first = false;
        if (splices(member)) write(member, `${pointer}/${key.replaceAll('~', '~0').replaceAll('/', '~1')}`);
      }
      run += '}';
    }
  };
  if (!splices(value)) {
    const text = whole('', value);
    return text === undefined ? undefined : [text];
  }
  write(value, '');
  if (run) pieces.push(run);
  return pieces;
}
