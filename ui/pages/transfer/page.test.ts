// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  drag: null as null | ((event: unknown) => void),
  unlisten: vi.fn(),
  geometry: vi.fn(),
  resolve: vi.fn(),
  transferInspect: vi.fn(),
  transferPlan: vi.fn(),
  transferPreview: vi.fn(),
  transferCleanupPreview: vi.fn(),
  defaultOutputDir: vi.fn(),
  openDialog: vi.fn()
}));

vi.mock('../../commands', async (original) => ({
  ...(await original<typeof import('../../commands')>()),
  resolve: native.resolve,
  transferInspect: native.transferInspect,
  transferPlan: native.transferPlan,
  transferPreview: native.transferPreview,
  transferCleanupPreview: native.transferCleanupPreview,
  defaultOutputDir: native.defaultOutputDir,
  openDialog: native.openDialog,
  windowGeometry: native.geometry,
  onDrag: (handler: (event: unknown) => void) => {
    native.drag = handler;
    return Promise.resolve(native.unlisten);
  }
}));

import { resetStoresForTests, transferState } from '../../state/stores.svelte';
import { deferred, face, glyph, inspection, match, matchSet } from './fixtures';
import TransferPage from './TransferPage.svelte';
import { clearTransfer } from './transfer';

let page: ReturnType<typeof mount> | null = null;
const settle = async () => {
  for (let i = 0; i < 8; i++) await tick();
  await new Promise((done) => setTimeout(done, 0));
  flushSync();
};
const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => [...document.querySelectorAll(selector)] as HTMLElement[];
const button = (text: string, root: ParentNode = document) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

async function show() {
  page = mount(TransferPage, { target: document.body });
  await settle();
}

function boxes() {
  const rect = (left: number, right: number) => () =>
    ({ left, right, top: 100, bottom: 300, width: right - left, height: 200, x: left, y: 100 }) as DOMRect;
  $('[data-testid="source-area"]')!.getBoundingClientRect = rect(0, 400);
  $('[data-testid="target-area"]')!.getBoundingClientRect = rect(440, 840);
}
// The cursor in physical pixels on a window at (100, 50) with scale factor 2.
const at = (x: number, y: number) => ({ cursor: { x: 100 + 2 * x, y: 50 + 2 * y }, inner_position: { x: 100, y: 50 }, scale_factor: 2 });
const drag = async (type: string, paths: string[] = []) => {
  native.drag?.({ type, paths, position: { x: 0, y: 0 } });
  await settle();
};

beforeEach(() => {
  document.body.innerHTML = '';
  clearTransfer();
  resetStoresForTests();
  for (const fn of Object.values(native)) if (fn && 'mockReset' in fn) fn.mockReset();
  native.defaultOutputDir.mockResolvedValue('/home/u/Transfers');
  native.transferCleanupPreview.mockResolvedValue(null);
  native.transferPlan.mockReturnValue(new Promise(() => {}));
});
afterEach(() => {
  if (page) unmount(page);
  page = null;
});

describe('the pair of cards', () => {
  it('hit-tests drags in page pixels, ignores the gap and late hover answers, and stops listening', async () => {
    await show();
    expect(transferState.outputDir).toBe('/home/u/Transfers');
    boxes();
    native.geometry.mockResolvedValueOnce(at(400, 300));
    await drag('enter');
    expect($('[data-testid="card-source"] .transfer-drop')!.classList.contains('active')).toBe(true);

    const late = deferred();
    native.geometry.mockReturnValueOnce(late.promise);
    native.drag?.({ type: 'over', paths: [], position: { x: 0, y: 0 } });
    await drag('leave');
    late.resolve(at(500, 200));
    await settle();
    expect($$('.transfer-drop.active')).toHaveLength(0);

    native.geometry.mockResolvedValueOnce(at(420, 200));
    await drag('drop', ['/f/a.otf']);
    expect(native.resolve).not.toHaveBeenCalled();

    native.resolve.mockResolvedValueOnce({ fonts: ['/d/a.otf', '/d/b.otf', '/tmp/z/c.ttf'], extracted: ['/tmp/z'], refused: [] });
    native.geometry.mockResolvedValueOnce(at(440, 100));
    await drag('drop', ['/d']);
    expect(native.resolve).toHaveBeenCalledWith(['/d']);
    const candidates = $$('[data-testid="card-target"] .transfer-candidate');
    expect(candidates.map((c) => c.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'a.otf /d/a.otf',
      'b.otf /d/b.otf',
      'c.ttf /tmp/z/c.ttf From ZIP'
    ]);
    expect(native.transferInspect).not.toHaveBeenCalled();

    unmount(page!);
    page = null;
    expect(native.unlisten).toHaveBeenCalledTimes(1);
  });

  it('shows the face facts, a face error, the waiting note and the workspace states', async () => {
    const kerning = { lookups: [{ subtables: [{ records: [{ value1: { x_placement: 0, y_placement: 0, x_advance: -50, y_advance: 0, device_fields: [] }, value2: null }] }] }] };
    const inspect = deferred();
    native.transferInspect.mockReturnValueOnce(inspect.promise);
    native.resolve
      .mockResolvedValueOnce({ fonts: ['/f/tgt.ttf'], extracted: [], refused: [] })
      .mockResolvedValueOnce({ fonts: ['/f/src.otf'], extracted: [], refused: [] });
    await show();
    native.openDialog.mockResolvedValueOnce(['/f/tgt.ttf']);
    button('Choose file…', $('[data-testid="card-target"]')!).click();
    await settle();
    expect(native.openDialog).toHaveBeenCalledWith({
      multiple: true,
      directory: false,
      filters: [{ name: 'Static OpenType fonts and ZIP archives', extensions: ['otf', 'ttf', 'zip'] }]
    });
    expect($('[data-testid="card-target"]')!.textContent).toContain('tgt.ttf');
    expect($('[data-testid="card-target"]')!.textContent).toContain('Choose the other font to inspect this pair.');
    native.openDialog.mockResolvedValueOnce('/f');
    button('Choose folder…', $('[data-testid="card-source"]')!).click();
    await settle();
    expect($('[data-testid="transfer-workspace"]')!.textContent).toContain('Inspecting the two fonts…');

    inspect.resolve({
      source: face('source', '/f/src.otf', { kerning_program: kerning, capabilities: ['gpos_device_adjustment'] }),
      target: { role: 'target', path: '/f/tgt.ttf', error: 'transfer_variable_unsupported', params: null },
      matches: null
    });
    await settle();
    const facts = $('[data-testid="card-source"] [data-testid="face-facts"]')!.textContent!.replace(/\s+/g, ' ');
    expect(facts).toMatch(/src\.otf.*Source Sans · Regular.*OpenType \(\.otf\)/);
    expect(facts).toMatch(/Glyphs ?4 Mapped glyphs ?2 Explicit rules ?1 Class cells ?0 Effective pairs ?1 Units per em ?1,000 Outlines ?CFF/);
    expect(facts).toContain('Kerning that cannot be transferred safely');
    expect($('[data-testid="card-target"] [data-testid="face-error"]')!.textContent).toContain('tgt.ttf');
    expect($('[data-testid="transfer-workspace"]')!.textContent).toContain('Choose one source and one target');
  });
});

describe('the matching section', () => {
  const many = Array.from({ length: 250 }, (_, i) => match(10 + i, `g${i}`, [10 + i, `t${i}`], 'automatic', 'unicode'));

  async function matched(glyphs: ReturnType<typeof match>[], targetGlyphs = [glyph(0, '.notdef'), glyph(1, 'A', [0x41]), glyph(2, 'B', [0x42])]) {
    transferState.sourcePath = '/f/src.otf';
    transferState.targetPath = '/f/tgt.otf';
    transferState.source = face('source', '/f/src.otf');
    transferState.target = face('target', '/f/tgt.otf', { glyphs: targetGlyphs });
    transferState.matches = { ...matchSet(glyphs), summary: { name_unicode: 0, unicode: 250, name: 0, manual: 1, ambiguous: 0, unmatched: 0, excluded: 0 } };
    transferState.outputDir = '/out';
    await show();
    button('Review matches').click();
    flushSync();
  }
  const rows = () => $$('[data-testid="match-row"]');
  const shownText = () => $('[data-testid="match-rows-shown"]')!.textContent!.trim();

  it('pages 100 rows at a time and starts again at 100 on a new filter or search', async () => {
    await matched([...many, match(1, 'A', [1, 'A'], 'manual', 'unicode')]);
    expect(transferState.sourceInput.resolving).toBe(false);
    expect(rows()).toHaveLength(100);
    button('Show more').click();
    flushSync();
    button('Show more').click();
    flushSync();
    expect([rows().length, button('Show more')]).toEqual([251, undefined]);

    const unicode = $('[data-key="unicode"]')!;
    unicode.click();
    flushSync();
    expect([rows().length, unicode.getAttribute('aria-pressed'), shownText()]).toEqual([100, 'true', '100 of 250 shown']);
    button('Show more').click();
    flushSync();
    $('[data-key="manual"]')!.click();
    flushSync();
    expect(rows().map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['A U+0041ManualA A U+0041Change Exclude Reset']);
    $('[data-key="manual"]')!.click();
    flushSync();
    const search = $('.transfer-search input') as HTMLInputElement;
    search.value = ' G24 ';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(rows().map((r) => r.querySelector('.transfer-glyph-name')!.textContent)).toEqual(['g24', ...Array.from({ length: 10 }, (_, i) => `g24${i}`)]);
  });

  it('offers every target glyph, disables those owned by other rows and sends overrides', async () => {
    native.transferPlan.mockReturnValue(new Promise(() => {}));
    await matched([match(1, 'A', [1, 'A'], 'automatic', 'name_unicode'), match(2, 'B', [2, 'B'], 'manual'), match(3, 'C', null, 'unmatched')]);
    const [a, b, c] = rows();
    expect(c.classList.contains('attention')).toBe(true);
    expect(c.textContent).toContain('—');
    expect(button('Reset', a)).toBeUndefined();
    button('Change', a).click();
    flushSync();
    const options = [...a.querySelectorAll('option')];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ['Target glyph name', false],
      ['.notdef', false],
      ['A · U+0041', false],
      ['B · U+0042 · Already matched', true]
    ]);
    const select = a.querySelector('select')!;
    expect(select.value).toBe('1');
    select.value = '0';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(transferState.overrides.map((o) => [o.source_glyph_index, o.target_glyph_index, o.excluded])).toEqual([[1, 0, false]]);
    expect(native.transferPlan).toHaveBeenCalledTimes(1);
    expect($('.note-panel.transfer-state')?.textContent).toContain('Updating the transfer plan…');
    expect(button('Reset', b)).toBeDefined();
    button('Exclude', c).click();
    flushSync();
    expect(transferState.overrides.map((o) => [o.source_glyph_index, o.target_glyph_index, o.excluded])).toEqual([[1, 0, false], [3, null, true]]);
  });
});
