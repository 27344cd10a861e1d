import { describe, expect, it } from 'vitest';
import { catalogue, errorMessage, errorRemedy, formatDateTime, formatNumber, noteText, t, tCount } from './index';
import fixedJson from './fixed-texts.json?raw';
import ownTexts from './own-texts.md?raw';

// Texts whose wording is fixed, by dotted key.
const fixed = JSON.parse(fixedJson) as Record<string, string>;

function flatten(table: object, prefix = '', out: Record<string, string> = {}): Record<string, string> {
  for (const [key, value] of Object.entries(table)) {
    if (typeof value === 'string') out[prefix + key] = value;
    else flatten(value, `${prefix}${key}.`, out);
  }
  return out;
}

function count(table: object): number {
  return Object.values(table).reduce((n: number, v) => n + (typeof v === 'string' ? 1 : count(v)), 0);
}

describe('catalogue', () => {
  it('holds 968 texts in 21 groups with 56 error and 56 note codes', () => {
    expect(Object.keys(catalogue)).toHaveLength(21);
    expect(count(catalogue)).toBe(968);
    const errors = catalogue.errors as Record<string, Record<string, string>>;
    expect(Object.keys(errors)).toHaveLength(56);
    for (const entry of Object.values(errors)) expect(Object.keys(entry).sort()).toEqual(['message', 'remedy']);
    expect(Object.keys(catalogue.notes)).toHaveLength(56);
  });

  it('gives every fixed text word for word', () => {
    const texts = flatten(catalogue);
    const wrong = Object.entries(fixed).filter(([key, text]) => texts[key] !== text);
    expect(wrong.map(([key]) => [key, texts[key]])).toEqual(wrong.map(([key, text]) => [key, text]));
  });

  it('lists as its own texts exactly keys of the catalogue that have no fixed text', () => {
    const texts = flatten(catalogue);
    for (const line of ownTexts.split('\n').filter((l) => l.startsWith('- `'))) {
      const [, group, count, rest] = line.match(/^- `(\w+)` \((\d+)\): (.*)$/)!;
      const keys = [...rest.matchAll(/`(\w+)`/g)].map((m) => `${group}.${m[1]}`);
      expect(keys).toHaveLength(Number(count));
      expect(keys.filter((key) => !(key in texts) || key in fixed)).toEqual([]);
    }
  });

  it('writes counts of its own texts so that they read right for one', () => {
    // counts that are at least two wherever they are shown
    const many = ['transfer.choose_candidate_hint', 'family.merge_groups', 'family.merge_complete', 'family.merge_many_selected'];
    const texts = flatten(catalogue);
    const own = ownTexts
      .split('\n')
      .filter((l) => l.startsWith('- `'))
      .flatMap((line) => {
        const [, group, rest] = line.match(/^- `(\w+)` \(\d+\): (.*)$/)!;
        return [...rest.matchAll(/`(\w+)`/g)].map((m) => `${group}.${m[1]}`);
      });
    const plural = own.filter(
      (key) =>
        !key.endsWith('_one') && !(`${key}_one` in texts) && !many.includes(key) && /\{count\} (\w+ )?\w{3,}s\b/.test(texts[key])
    );
    expect(plural).toEqual([]);
  });

  it('has plain texts without quotation marks or markup', () => {
    const texts: string[] = [];
    const walk = (v: unknown) => (typeof v === 'string' ? texts.push(v) : Object.values(v as object).forEach(walk));
    walk(catalogue);
    for (const text of texts) {
      expect(text).not.toMatch(/["<>]/);
      // Outside ASCII only the ellipsis, middle dot, dashes, two arrows and the degree sign.
      expect(text.replace(/[\u0020-\u007e\u2026\u00b7\u2014\u2013\u2192\u2194\u00b0]/g, '')).toBe('');
    }
  });
});

describe('t', () => {
  it.each([
    ['convert.file_count', { count: 3 }, '3 files'],
    ['convert.file_count', undefined, '{count} files'],
    ['transfer', undefined, 'transfer'],
    ['app.nope', undefined, 'app.nope'],
    ['app.title.deeper', undefined, 'app.title.deeper'],
    ['__proto__', undefined, '__proto__'],
    ['app.__proto__', undefined, 'app.__proto__'],
    ['app.toString', undefined, 'app.toString'],
    ['app.constructor', undefined, 'app.constructor'],
    ['family.release_marker', { markers: ['DEMO', 'TRIAL'] }, 'Release marker: DEMO, TRIAL'],
    ['settings.update_current', { version: '{count}' }, 'Brelvane {count} is up to date.'],
    ['report.meta', { date: 1.5, format: null }, '1.5 · null'],
    ['family.select_group', { number: true, family: 'A' }, 'Select group true: A']
  ])('%s %j', (key, params, expected) => {
    expect(t(key, params)).toBe(expected);
  });

  it('picks the _one form for a count of exactly one', () => {
    expect([0, 1, 2].map((n) => tCount('family.face_count', n))).toEqual(['0 faces', '1 face', '2 faces']);
  });

  it('looks error and note codes up by own properties only', () => {
    expect(errorMessage('__proto__')).toBe('errors.__proto__.message');
    expect(errorRemedy('hasOwnProperty')).toBe('errors.hasOwnProperty.remedy');
    expect(noteText('constructor')).toBe('notes.constructor');
    expect(errorMessage('engine_from_the_future')).toBe('errors.engine_from_the_future.message');
  });

  it('fills error and note placeholders', () => {
    expect(errorRemedy('sidecar_unreadable', { path: '/f/a.pfm' })).toContain('permission to read /f/a.pfm.');
    expect(errorRemedy('sidecar_unreadable')).toContain('{path}');
    expect(errorMessage('family_duplicate_style', { style: 'Bold', family: 'Sans' })).toBe(
      'The style Bold appears more than once in Sans.'
    );
    expect(noteText('transfer_values_scaled', { numerator: 1000, denominator: 2048 })).toContain('exactly 1000/2048 for');
  });

  it.each([
    [-12.34, '(−12.3°)'],
    [7, '(7°)'],
    ['about -9', '(about -9°)']
  ])('writes the inferred slope %j as %s', (angle, expected) => {
    expect(noteText('family_slope_inferred', { slope: 'italic', italic_angle: angle })).toContain(expected);
  });
});

describe('formats', () => {
  it.each([
    [1234567.891, '1,234,567.891'],
    [-1234.5, '-1,234.5'],
    [2.0625, '2.063'],
    [0, '0'],
    [1000, '1,000']
  ])('formatNumber(%d) = %s', (value, expected) => {
    expect(formatNumber(value)).toBe(expected);
  });

  it('writes dates in British English and times on a 24-hour clock', () => {
    const local = new Date(2025, 2, 5, 9, 7);
    expect(formatDateTime(local.getTime())).toEqual({ date: '5 March 2025', time: '09:07' });
    expect(formatDateTime(new Date(2024, 11, 31, 0, 15).toISOString())).toEqual({ date: '31 December 2024', time: '00:15' });
  });
});
