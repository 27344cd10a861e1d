// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({ transferPreviewFont: vi.fn(), transferPlan: vi.fn(), transferCleanupPreview: vi.fn() }));
vi.mock('../../commands', async (original) => ({ ...(await original<typeof import('../../commands')>()), ...native }));

import { t } from '../../messages';
import { resetStoresForTests, transferState } from '../../state/stores.svelte';
import { face, glyph, plan, preview } from './fixtures';
import { featureSettings, omissionSubject, previewSampleText, valueRecordText } from './panels';
import PlanSummary from './PlanSummary.svelte';
import PreviewPanel from './PreviewPanel.svelte';

const FALLBACK = 'AVATAR To Wa Yo — Hamburgefontsiv 0123456789';
const rule = (first: string, second: string) => ({ kind: 'explicit_rule', first_target: first, second_target: second });

describe('panel texts', () => {
  const letters = 'ABCDEFGHIJ'.split('');
  const target = face('target', '/t.otf', { glyphs: [...letters.map((l, i) => glyph(i + 1, l, [l.charCodeAt(0)])), glyph(20, 'space', [32])] });

  it.each([
    ['no kerned items', [{ kind: 'glyph_metrics' }], FALLBACK],
    ['pairs that map to the same characters, or to fewer than two', [rule('A', 'B'), rule('A', 'B'), rule('A', 'space'), { kind: 'class_cell', first_members: ['C', 'A'], second_members: ['D'] }], `AB  CD — ${FALLBACK}`],
    ['at most eight pairs', letters.slice(0, 9).map((l) => rule(l, 'J')), `${letters.slice(0, 8).map((l) => `${l}J`).join('  ')} — ${FALLBACK}`]
  ])('sample text with %s', (_name, review, expected) => {
    expect(previewSampleText(plan({ review }), target)).toBe(expected);
  });

  it('writes value records, omission subjects and feature settings', () => {
    expect(valueRecordText({ x_placement: 0, y_placement: 5, x_advance: -40, y_advance: 0 })).toBe(
      `${t('transfer.adjustment_y_placement')} 5 · ${t('transfer.adjustment_x_advance')} -40`
    );
    expect([valueRecordText(null), valueRecordText({ x_advance: 0 })]).toEqual([t('transfer.adjustment_none'), t('transfer.adjustment_none')]);
    expect(omissionSubject({ kind: 'class_cell', first_class: 3, second_class: 5 })).toMatch(/3.*5/);
    expect(omissionSubject({ kind: 'explicit_rule', first_glyph: 'A', second_glyph: 7 })).toBe('A / ');
    expect(omissionSubject({ kind: 'target_glyph_metrics', target_name: 'Q' })).toBe('Q');
    expect(featureSettings({ kern: true, liga: false, calt: true })).toBe('"kern" 1, "liga" 0, "clig" 0, "calt" 1');
  });
});

let view: ReturnType<typeof mount> | null = null;
const settle = async () => {
  for (let i = 0; i < 8; i++) await tick();
  await new Promise((done) => setTimeout(done, 0));
  flushSync();
};
const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const texts = (root: ParentNode, selector = 'button') => [...root.querySelectorAll(selector)].map((b) => b.textContent?.trim());

beforeEach(() => {
  document.body.innerHTML = '';
  resetStoresForTests();
  for (const fn of Object.values(native)) fn.mockReset();
  native.transferPlan.mockReturnValue(new Promise(() => {}));
  native.transferCleanupPreview.mockResolvedValue(null);
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  vi.unstubAllGlobals();
});

describe('plan summary', () => {
  const overlap = { code: 'transfer_partial_kerning_overlap', blocking: true, params: { pairs: [['A', 'V'], 'odd'] } };
  const capability = { code: 'transfer_kerning_capability_unsupported', blocking: true, params: { capabilities: ['target:gpos_device_adjustment', 'gpos_lookup_type_unsupported'] } };

  it('shows the scale, the blocking issues with their extra content and the notes', () => {
    const choices = { explicit_kerning: true, class_kerning: false, advance_widths: true, sidebearings: false, line_metrics: false };
    const scale = { ...plan().scale, numerator: 2048, denominator: 1000, decimal: '2.048', rounded_value_count: 1200, maximum_error_decimal: '0.5' };
    view = mount(PlanSummary, { target: document.body, props: { plan: plan({ valid: false, choices, scale, issues: [overlap, capability, { code: 'x_note', blocking: false, params: {} }] }) } });
    expect(q('[data-testid="plan-scale"]')!.textContent).toBe('2048/1000 · 2.048×');
    expect(q('[data-testid="plan-status"]')!.textContent!.trim()).toBe('Needs attention');
    const blocking = q('[data-testid="blocking-issues"]')!;
    expect(texts(blocking)).toEqual(['Transfer without kerning']);
    expect(texts(blocking, 'li')).toEqual(['A + V', 'odd', 'Target: Device adjustments', 'Unsupported lookup types']);
    expect(q('[data-testid="plan-notes"]')!.textContent).toContain('x_note');
    blocking.querySelector('button')!.click();
    expect(transferState.choices).toMatchObject({ explicit_kerning: false, class_kerning: false });
  });

  it('shows no scale for equal units and offers nothing without a metrics category', () => {
    view = mount(PlanSummary, { target: document.body, props: { plan: plan({ valid: false, issues: [overlap] }) } });
    expect(q('[data-testid="plan-scale"]')!.textContent).toBe(t('transfer.scale_none'));
    expect(texts(q('[data-testid="blocking-issues"]')!)).toEqual([]);
  });
});

describe('preview panel', () => {
  class FakeFace {
    static fail = new Set<string>();
    constructor(readonly family: string) {}
    load() {
      return FakeFace.fail.has(this.family.split('-')[1]) ? Promise.reject(new Error('bad font')) : Promise.resolve(this);
    }
  }

  it('loads both fonts, retries once by itself after a failure and styles the specimens', async () => {
    vi.stubGlobal('FontFace', FakeFace);
    const fonts = { add: vi.fn(), delete: vi.fn() };
    Object.defineProperty(document, 'fonts', { value: fonts, configurable: true });
    native.transferPreviewFont.mockResolvedValue(new Uint8Array([0, 1]));
    FakeFace.fail.add('after');
    const retry = vi.fn();
    const props = $state({ plan: plan(), target: face('target', '/t.otf'), preview: preview() as Record<string, unknown> | null, loading: false, error: null, retryDisabled: false, retry });
    view = mount(PreviewPanel, { target: document.body, props });
    await settle();
    expect(native.transferPreviewFont.mock.calls.map((c) => c[1])).toEqual(['now', 'after']);
    expect(retry).toHaveBeenCalledTimes(1);
    props.preview = preview('p2');
    await settle();
    expect(retry).toHaveBeenCalledTimes(1);
    expect(q('[data-testid="preview-state"]')!.textContent).toContain('Reload preview');

    FakeFace.fail.clear();
    props.preview = preview('p3');
    await settle();
    const after = q('[data-role="after"]')!;
    expect(after.style.getPropertyValue('font-family')).toContain('TransferPreview-after-p3-after');
    expect(after.style.getPropertyValue('font-size')).toBe('48px');
    expect(fonts.add).toHaveBeenCalledTimes(2);
    (document.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).click();
    flushSync();
    expect(after.style.getPropertyValue('font-feature-settings')).toBe('"kern" 1, "liga" 0, "clig" 0, "calt" 1');
    unmount(view);
    view = null;
    expect(fonts.delete).toHaveBeenCalledTimes(2);
  });
});
