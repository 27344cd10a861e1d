import { describe, expect, it } from 'vitest';
import { glyph, match } from './fixtures';
import { kerningStats, matchLabelKey, matchSearchText, passesFilter, sampleChar, upperPoints } from './view';

const value = (x_advance = 0, extra = {}) => ({ x_placement: 0, y_placement: 0, x_advance, y_advance: 0, device_fields: [], ...extra });
const cell = (v1: ReturnType<typeof value>, v2 = value()) => ({ value1: v1, value2: v2 });
const cls = (...sizes: number[]) => sizes.map((n) => ({ members: Array.from({ length: n }, (_, i) => `g${i}`) }));

describe('kerning statistics', () => {
  it.each([
    ['pair records count as rules, non-zero ones as pairs', { lookups: [{ subtables: [{ records: [cell(value(-40)), cell(value()), cell(value(0, { device_fields: [1] }))] }] }] }, { explicit: 3, cells: 0, pairs: 2 }],
    [
      'a zero class cell counts nothing; a missing class counts 0 members',
      { lookups: [{ subtables: [{ matrix: [[cell(value()), cell(value(-20))], [cell(value(5)), cell(value())]], first_classes: cls(2), second_classes: cls(1, 3) }] }] },
      { explicit: 0, cells: 2, pairs: 6 }
    ],
    [
      'only supported legacy subtables count',
      { lookups: [], legacy_subtables: [{ supported: true, pairs: [{ value: -30 }, { value: 0 }] }, { supported: false, pairs: [{ value: -1 }] }] },
      { explicit: 2, cells: 0, pairs: 1 }
    ],
    ['anything else counts nothing', null, { explicit: 0, cells: 0, pairs: 0 }]
  ])('%s', (_name, program, expected) => {
    expect(kerningStats(program)).toEqual(expected);
  });
});

describe('match texts and filters', () => {
  const manual = match(1, 'A', [1, 'A'], 'manual', 'unicode');
  const auto = match(2, 'V', [2, 'V'], 'automatic', 'unicode');
  it.each([
    ['unicode', [false, true]],
    ['manual', [true, false]],
    ['name', [false, false]],
    [null, [true, true]]
  ] as const)('filter %s', (filter, expected) => {
    expect([manual, auto].map((m) => passesFilter(m, filter))).toEqual(expected);
  });

  it('labels, code points, samples and search text', () => {
    expect(matchLabelKey(match(1, 'A', null, 'automatic', null))).toBe('transfer.match_unmatched');
    expect(matchLabelKey(manual)).toBe('transfer.match_manual');
    expect(upperPoints([65, 8364])).toBe('U+0041 · U+20AC');
    expect(sampleChar(glyph(1, 'x', [32, 127, 0x110000, 0x1f600]))).toBe('😀');
    expect(sampleChar(glyph(1, 'x', [10]))).toBeNull();
    const source = new Map([[1, glyph(1, 'A', [0x41])]]);
    const target = new Map([[1, glyph(1, 'A.alt', [0x20ac])]]);
    expect(matchSearchText(match(1, 'A', [1, 'A.alt'], 'manual'), source, target)).toBe('a a.alt u+0041 a u+20ac €');
  });
});
