import { describe, expect, it } from 'vitest';
import { collisionParty, revealTargets, summarise, valueText } from './report';

describe('report summary', () => {
  it('counts conversion items and groups counted notes of items that did not fail', () => {
    const report = {
      version: 1,
      operation: 'convert',
      output_dir: '/out',
      items: [
        { source: '/in/a.otf', output: '/out/a.ttf', status: 'note', notes: [{ code: 'hinting_dropped' }, { code: 'kerning_from_sidecar' }] },
        { source: '/in/b.otf', output: '/out/b.ttf', status: 'ok', notes: [{ code: 'woff2_glyf_loca_reencoded' }] },
        { source: '/in/c.otf', status: 'error', notes: [{ code: 'corrupt_table' }] }
      ]
    };
    const summary = summarise(report);
    expect(summary).toMatchObject({ kind: 'convert', shown: 2, failed: 1, outputs: 2, location: '/out', notesTotal: 1 });
    expect(summary.groups).toEqual([{ source: '/in/a.otf', notes: [{ code: 'hinting_dropped' }] }]);
    expect(revealTargets(report, '/out/report.json')).toEqual(['/out/a.ttf', '/out/b.ttf']);
    expect(revealTargets({ items: [{ status: 'error' }] }, '/out/report.json')).toEqual(['/out/report.json']);
    expect(revealTargets(null, '/r.json')).toEqual(['/r.json']);
  });

  it('puts the run notes of a family repair first and counts a transfer as one output', () => {
    const family = summarise({ version: 2, operation: 'family_repair', notes: [{ code: 'x' }], items: [{ source: '/a', status: 'ok', notes: [{ code: 'y' }] }] });
    expect(family.groups.map((g) => g.source)).toEqual([null, '/a']);
    const transfer = summarise({ version: 3, operation: 'transfer', output: '/o.otf', notes: [{ code: 'z' }], items: [{ status: 'error' }] });
    expect(transfer).toMatchObject({ kind: 'transfer', shown: 1, failed: 0, outputs: 1, location: '/o.otf', notesTotal: 1 });
  });
});

describe('property values', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [true, 'unchanged'],
    [false, 'changed'],
    [12345, '12,345'],
    [[1, 2], '[1,2]'],
    ['kern', 'kern'],
    [
      { hhea_ascender: 1900, hhea_descender: -500, hhea_line_gap: 0, typo_ascender: 1500, typo_descender: -500, typo_line_gap: 200, win_ascent: 1901, win_descent: 483 },
      '1,900 / \u2212500 / 0\ntypo 1,500 / \u2212500 / 200 · win 1,901 / 483'
    ]
  ])('shows %j as %j', (value, text) => {
    expect(valueText(value)).toBe(text);
  });

  it('names the other party of a collision', () => {
    expect(collisionParty({ source_kind: 'batch', conflicting_path: '/a', proposed_path: '/p' }, '/a')).toBe('/p');
    expect(collisionParty({ source_kind: 'installed', conflicting_path: '/c', conflicting_display_label: 'Label' }, '/a')).toBe('Label');
    expect(collisionParty({ source_kind: 'installed', conflicting_face_id: 'id' }, '/a')).toBe('id');
    expect(collisionParty({}, '/a')).toBe('—');
  });
});
