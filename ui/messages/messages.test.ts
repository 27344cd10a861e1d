import { describe, expect, it } from 'vitest';
import { catalogue, errorMessage, errorRemedy, formatDateTime, formatNumber, noteText, t, tCount } from './index';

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
