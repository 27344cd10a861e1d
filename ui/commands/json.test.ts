import { describe, expect, it } from 'vitest';
import { asReceived } from './values';
import { jsonPieces, keepWhole } from './json';

const jsonText = (value: unknown) => jsonPieces(value)?.map((piece) => (typeof piece === 'string' ? piece : piece.text)).join('');

// A face as the engine sends it, and kept as the family page keeps it: without the members it
// never reads, which still go back in its text.
const received = (n: number) => ({
  face_id: `face-${n}`,
  path: `/fonts/Font "${n}" \\ é.otf`,
  face_index: 0,
  source_format: 'otf',
  name_1: `Font ${n}`,
  name_2: 'Regular',
  name_4: null,
  name_21: null,
  slope_hint: 'upright',
  rights: { fs_type: 8, embedding: 'editable', notes: ['\u2028', '\ud800 lone'] },
  glyph_names: ['.notdef', 'A', 'uni00E9', '😀'],
  unicode_points: [65, 233, 0x1f600],
  weight_class: 400.5,
  vertical: { ascender: -0, line_gap: NaN, extra: undefined }
});
const face = (n: number) => keepWhole(asReceived(received(n)), ['glyph_names', 'unicode_points']);

const session = (f: (n: number) => object) => ({
  faces: [f(1), f(2), f(3)],
  edits: [{ face_id: 'face-2', family_name: 'Font', style_name: 'Bold\n', note: undefined }],
  installed_scan: { status: 'complete', fonts: [{ postscript_name: 'Font-1', path: null, display_label: 'x' }] }
});

describe('message text', () => {
  it('is exactly the text of JSON.stringify of the records as received, spliced from their own text', () => {
    const message = { kind: 'command', name: 'family_plan', args: { session: session(face) } };
    const expected = JSON.stringify({ ...message, args: { session: session(received) } });
    expect(jsonText(message)).toBe(expected);
    expect(message.args.session.faces[0]).not.toHaveProperty('glyph_names');
    const again = { kind: 'command', name: 'family_write', args: { session: { ...message.args.session } } };
    expect(jsonText(again)).toBe(expected.replace('family_plan', 'family_write'));
    // The kept faces' texts are made once and reused by the second message.
    const kept = (value: unknown) => jsonPieces(value)!.filter((piece) => typeof piece !== 'string');
    expect(kept(message)).toHaveLength(3);
    expect(kept(again)).toEqual(kept(message));
    expect(kept(again)[0]).toBe(kept(message)[0]);
  });

  it.each([
    ['undefined', () => undefined],
    ['a function', () => () => 1],
    ['null', () => null],
    ['a text', () => 'text "quoted"'],
    ['an array of holes and a kept face', (f) => [undefined, () => 1, Symbol('s'), null, new Date(0), [f(4)]]],
    ['members left out and toJSON', () => ({ a: undefined, b: Symbol('s'), c: new Date(0), d: { toJSON: (key: string) => `key ${key}` }, e: { toJSON: () => undefined } })],
    ['toJSON in an array', () => [{ toJSON: (key: string) => `index ${key}` }, Object.assign([1, 2], { extra: 3 })]],
    ['key order', (f) => Object.assign(Object.create(null), { z: 1, 2: 'two', a: [f(5)] })],
    ['a kept face alone', (f) => f(6)],
    ['a map', () => new Map([[1, 2]])]
  ] as [string, (f: (n: number) => object) => unknown][])('matches JSON.stringify for %s', (_name, build) => {
    expect(jsonText(build(face))).toBe(JSON.stringify(build(received)));
  });
});
