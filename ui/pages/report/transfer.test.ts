// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { t } from '../../messages';
import TransferReportBody from './TransferReportBody.svelte';

const glyphs = Array.from({ length: 10 }, (_, i) => ({
  source_glyph_index: i,
  source_name: `g${i}`,
  state: i === 0 ? 'automatic' : i === 1 ? 'manual' : 'automatic',
  basis: i === 0 ? null : 'unicode',
  target_name: i === 0 ? null : `t${i}`,
  shared_unicode_points: i === 2 ? [65, 8364] : []
}));

const report = (extra: Record<string, unknown> = {}) => ({
  version: 3,
  operation: 'transfer',
  fingerprints: { source: { path: '/in/S.otf', sha256: 'aa' }, target: { path: '/in/T.otf', sha256: 'bb' }, output: { path: '/out/T.otf', sha256: 'cc' } },
  scale: { numerator: 2048, denominator: 1000, decimal: '2.048' },
  choices: { explicit_kerning: true, class_kerning: false, advance_widths: false, sidebearings: false, line_metrics: false },
  categories: [{ category: 'explicit_kerning', action: 'replace', transferred_count: 1200, omitted_count: 3, target_before_count: 10, expected_after_count: 1200 }],
  matching: { summary: { name_unicode: 0, unicode: 8, name: 0, manual: 1, ambiguous: 2, unmatched: 1, excluded: 0 }, glyphs },
  kerning: { source: {}, planned: {}, output: { lookups: 1, explicit_rules: 1200, class_cells: 0, effective_pairs: 4321, routes: 1 } },
  routes: { source: [{ script_tag: 'latn', language_tag: null, default_language: false, lookup_indices: [0, 1] }], retained: [], transferred: [], output: [] },
  metrics: [],
  line_metrics: { before: {}, planned: {}, after: {}, fs_selection_before: 64, fs_selection_planned: 192, fs_selection_after: 192 },
  omissions: [{ kind: 'class_cell', reason: 'glyph_unmatched', first_class: 3, second_class: 5 }],
  preservation: [],
  properties: [{ key: 'glyph_order', before: 'x', planned: Array.from({ length: 12 }, () => 0), after: null }],
  capabilities: { source: [], target: [] },
  notes: [],
  ...extra
});

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});
const q = (selector: string) => document.querySelector(selector) as HTMLElement;
const text = (selector: string) => q(selector).textContent!.replace(/\s+/g, ' ').trim();

describe('transfer report body', () => {
  it('shows the inputs, the matching rows, routes, omissions, property values and the empty lists', () => {
    view = mount(TransferReportBody, { target: document.body, props: { report: report() } });
    expect(text('[data-testid="report-matched"]')).toBe('7');
    expect(text('[data-testid="report-scale"]')).toBe('2048/1000 · 2.048×');
    expect(text('[data-testid="report-inputs"]')).toMatch(/S\.otf aa.*T\.otf bb.*T\.otf cc/);
    expect(text('[data-testid="report-choices"]')).toContain('1,200');
    const rows = [...document.querySelectorAll('[data-testid="report-match"]')].map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent));
    expect(rows[0]).toEqual(['g0', t('transfer.match_unmatched'), t('transfer.no_target_glyph'), t('report.transfer_unicode_none')]);
    expect(rows[1][1]).toBe(t('transfer.match_manual'));
    expect(rows[2][3]).toBe('U+0041 · U+20AC');
    expect(text('[data-testid="routes-source"]')).toBe(t('report.transfer_route_detail', { script: 'latn', language: t('report.transfer_default_language'), count: 2 }));
    expect(text('[data-testid="report-omissions"]')).toContain(t('transfer.omission_class_subject', { first: 3, second: 5 }));
    const property = [...q('[data-testid="report-property"]').querySelectorAll('td')].map((c) => c.textContent);
    expect(property.slice(1)).toEqual(['x', t('report.transfer_values_count', { count: 12 }), t('report.unknown_value')]);
    const structural = text('[data-testid="structural-body"]');
    for (const none of ['report.transfer_none', 'report.transfer_capabilities_none', 'report.transfer_no_notes']) expect(structural).toContain(t(none));
  });

  it('keeps at most one disclosure open', () => {
    view = mount(TransferReportBody, { target: document.body, props: { report: report() } });
    const open = () => [q('[data-testid="matching-body"]').hidden, q('[data-testid="structural-body"]').hidden];
    expect(open()).toEqual([true, true]);
    q('[data-testid="toggle-matching"]').click();
    flushSync();
    expect(open()).toEqual([false, true]);
    q('[data-testid="toggle-structural"]').click();
    flushSync();
    expect(open()).toEqual([true, false]);
    expect(q('[data-testid="toggle-structural"]').getAttribute('aria-expanded')).toBe('true');
    expect(q('[data-testid="toggle-structural"]').textContent).toContain('4,321');
  });
});
