// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  drag: null as null | ((event: unknown) => void),
  unlisten: vi.fn(),
  subsetRead: vi.fn(),
  subsetWrite: vi.fn(),
  defaultOutputDir: vi.fn(),
  readReport: vi.fn()
}));

vi.mock('../../commands', async (original) => ({
  ...(await original<typeof import('../../commands')>()),
  subsetRead: native.subsetRead,
  subsetWrite: native.subsetWrite,
  defaultOutputDir: native.defaultOutputDir,
  readReport: native.readReport,
  onDrag: (handler: (event: unknown) => void) => {
    native.drag = handler;
    return Promise.resolve(native.unlisten);
  }
}));

import * as storage from '../../state/storage';
import { appState, chooseTab, readRecentReports, resetStoresForTests, rightsConfirmation, subsetState } from '../../state/stores.svelte';
import RootPage from '../RootPage.svelte';
import SubsetPage from './SubsetPage.svelte';
import { resetSubset } from './subset';

const glyphs = [
  { gid: 0, name: '.notdef', unicodes: [] },
  { gid: 1, name: 'A', unicodes: [0x41] },
  { gid: 2, name: 'B', unicodes: [0x42, 0x392] },
  { gid: 3, name: 'f_i', unicodes: [] },
  ...Array.from({ length: 60 }, (_, i) => ({ gid: 10 + i, name: `g${i}`, unicodes: [0x4e00 + i] }))
];

const inventory = (extra = {}) => ({
  source: '/fonts/Sample.otf',
  source_hash: 'h1',
  family: 'Sample Sans',
  style: 'Bold',
  glyphs,
  stylistic_sets: [
    { tag: 'ss01', label: 'Open digits' },
    { tag: 'ss02', label: null }
  ],
  desktop_format: '.otf',
  ...extra
});

const plan = {
  additional_glyphs: ['f_i'],
  retained_glyphs: ['.notdef', 'A', 'f_i'],
  removed_glyphs: ['B', 'g0'],
  dropped_kerning_pairs: 4,
  glyph_name_table_added: true
};

// The engine stand-in: every read answers for the font it was asked about.
function answerReads(inv: Record<string, unknown> = inventory()) {
  native.subsetRead.mockImplementation(async (action: string, request: Record<string, unknown>) => {
    if (action === 'inspect') return inv;
    if (action === 'plan') return { source_hash: 'h1', plan };
    const names = request.glyphs as string[];
    return {
      source_hash: 'h1',
      glyphs: names.map((name) => ({ name, available: name !== 'B', path: 'M0 0L10 10Z', view_box: [0, -200, 600, 1000] }))
    };
  });
}

const settle = async (ms = 0) => {
  for (let i = 0; i < 5; i++) await tick();
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
};
const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => [...document.querySelectorAll(selector)] as HTMLElement[];
const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (label: string) => $$('button').find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const glyph = (name: string) => $$('.glyph').find((b) => b.title === name) as HTMLButtonElement;
const drag = (type: string, paths: string[] = []) => {
  native.drag?.({ type, paths, position: { x: 0, y: 0 } });
  flushSync();
};
const glyphRequests = () => native.subsetRead.mock.calls.filter(([a]) => a === 'glyphs').map(([, r]) => r.glyphs);

async function open(inv?: Record<string, unknown>) {
  answerReads(inv);
  const page = mount(SubsetPage, { target: document.body });
  await settle();
  drag('drop', ['/fonts/Sample.otf']);
  await settle();
  return page;
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  localStorage.clear();
  storage.useStorageForTests(undefined);
  resetStoresForTests();
  resetSubset();
  rightsConfirmation.confirmed = true;
  for (const fn of [native.unlisten, native.subsetRead, native.subsetWrite, native.defaultOutputDir, native.readReport]) fn.mockReset();
  native.defaultOutputDir.mockResolvedValue('/home/u/Documents/Subsets');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('Subset page', () => {
  it('takes the default folder, refuses a drop of two files, reads one font and stops listening', async () => {
    answerReads();
    const page = mount(SubsetPage, { target: document.body });
    await settle();
    expect(subsetState.outputDir).toBe('/home/u/Documents/Subsets');
    expect(text('.subset-empty')).toContain('Choose one font to subset');
    drag('enter');
    expect($('.drop-zone')!.classList.contains('drag-active')).toBe(true);
    drag('drop', ['/a.otf', '/b.otf']);
    expect($('.drop-zone')!.classList.contains('drag-active')).toBe(false);
    expect(text('[data-testid="subset-drop-message"]')).toBe('Subset works on one font at a time.');
    expect(native.subsetRead).not.toHaveBeenCalled();

    drag('drop', ['/fonts/Sample.otf']);
    await settle();
    expect($('[data-testid="subset-drop-message"]')).toBeNull();
    expect(text('[data-testid="subset-source"]')).toBe('Sample Sans Bold Glyphs in the font: 64');
    expect(text('.drop-zone')).toBe('Dropping another font replaces this one.');
    unmount(page);
    expect(native.unlisten).toHaveBeenCalledTimes(1);
  });

  it('draws the shown page with its outlines, marks and code points', async () => {
    const page = await open();
    expect(glyphRequests()).toEqual([glyphs.slice(0, 48).map((g) => g.name)]);
    expect($$('.glyph')).toHaveLength(48);
    const a = glyph('A');
    expect(a.getAttribute('aria-label')).toBe('A U+0041');
    expect(a.querySelector('svg')?.getAttribute('viewBox')).toBe('0 -200 600 1000');
    expect(a.querySelector('path')?.getAttribute('d')).toBe('M0 0L10 10Z');
    expect(glyph('B').getAttribute('aria-label')).toBe('B U+0042 U+0392');
    expect(glyph('B').querySelector('svg')).toBeNull();
    expect(glyph('B').querySelector('.glyph-placeholder')?.textContent).toBe('\u2014');
    expect(glyph('f_i').querySelector('.glyph-code')?.textContent).toBe('No Unicode');
    expect(text('[data-testid="subset-page"]')).toBe('Page 1 of 2');

    button('Next').click();
    await settle();
    expect(glyphRequests()[1]).toEqual(glyphs.slice(48).map((g) => g.name));
    expect(text('[data-testid="subset-page"]')).toBe('Page 2 of 2');
    expect(button('Next').disabled).toBe(true);

    // A new search goes back to the first page; a failing draw keeps the glyphs selectable.
    native.subsetRead.mockRejectedValueOnce({ code: 'engine_failed', params: {} });
    const search = $('input[type="search"]') as HTMLInputElement;
    search.value = 'u+004';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(subsetState.page).toBe(0);
    expect($$('.glyph').map((b) => b.title)).toEqual(['A', 'B']);
    expect(text('[data-testid="subset-drawing-error"]')).toBe('The conversion engine stopped unexpectedly.');
    expect(glyph('A').querySelector('.glyph-placeholder')?.textContent).toBe('\u2014');
    glyph('A').click();
    expect(subsetState.selected).toEqual(['A']);
    unmount(page);
  });

  it('shows no matches and one page when selected only finds nothing', async () => {
    const page = await open();
    const only = $$('input[type="checkbox"]').find((i) => i.parentElement?.textContent?.includes('Selected only')) as HTMLInputElement;
    subsetState.page = 1;
    only.click();
    await settle();
    expect(subsetState.page).toBe(0);
    expect($$('.glyph')).toHaveLength(0);
    expect(text('.subset-empty-page')).toBe('No glyphs match.');
    expect(text('[data-testid="subset-page"]')).toBe('Page 1 of 1');
    expect([button('Previous').disabled, button('Next').disabled, button('Select page').disabled]).toEqual([true, true, true]);
    unmount(page);
  });

  it('selects, shows the plan, writes and opens the report', async () => {
    const page = await open();
    const exportButton = $('button.export') as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
    glyph('A').click();
    await settle();
    expect(glyph('A').classList.contains('selected')).toBe(true);
    expect(glyph('A').getAttribute('aria-pressed')).toBe('true');
    expect(glyph('A').querySelector('.glyph-mark')?.textContent).toBe('\u2713');
    expect(text('[data-testid="subset-summary"]')).toContain('Working out the required glyphs');
    expect(exportButton.disabled).toBe(true);

    await settle(250);
    const summary = text('[data-testid="subset-summary"]');
    for (const part of ['1 selected', '1 added as required', '3 in the subset', '2 removed', 'Kerning pairs dropped: 4', 'A glyph name table is added', 'f_i']) {
      expect(summary).toContain(part);
    }
    expect(glyph('f_i').classList.contains('additional')).toBe(true);
    expect(glyph('f_i').querySelector('.glyph-mark')?.textContent).toBe('+');
    expect(exportButton.disabled).toBe(false);

    native.subsetWrite.mockResolvedValueOnce({ output: '/home/u/Documents/Subsets/Sample-subset.otf', report: '/home/u/Documents/Subsets/Sample-subset.json', verified: true, glyph_count: 3 });
    exportButton.click();
    flushSync();
    expect(exportButton.textContent?.trim()).toBe('Saving…');
    expect(glyph('A').disabled).toBe(true);
    await settle();
    const exported = text('[data-testid="subset-export"]');
    expect(exported).toContain('Subset saved. Glyphs: 3.');
    expect(exported).toContain('Saved to /home/u/Documents/Subsets/Sample-subset.otf');
    expect(readRecentReports()).toEqual(['/home/u/Documents/Subsets/Sample-subset.json']);
    button('View report').click();
    expect(subsetState.viewReport).toBe(true);
    unmount(page);
  });

  it('shows an unverified write with its output and the verification error', async () => {
    const page = await open();
    glyph('A').click();
    await settle(250);
    native.subsetWrite.mockResolvedValueOnce({ output: '/out/S.otf', report: '/out/S.json', verified: false, glyph_count: 3 });
    ($('button.export') as HTMLButtonElement).click();
    await settle();
    expect(text('[data-testid="subset-error"]')).toBe(
      'The saved subset did not pass verification. Keep the source font and review the report before using the new output. Contact support with the report.'
    );
    const exported = text('[data-testid="subset-export"]')!;
    expect(exported).not.toContain('Subset saved');
    expect(exported).toContain('Saved to /out/S.otf');
    expect(readRecentReports()).toEqual(['/out/S.json']);
    unmount(page);
  });

  it.each([
    ['.otf', [{ tag: 'ss01', label: 'Open digits' }], 'Desktop (.otf)', ['Open digits ss01']],
    [null, [], 'Desktop (otf / .ttf)', []]
  ])('offers the desktop format %j and the stylistic sets', async (desktop_format, stylistic_sets, option, sets) => {
    const page = await open(inventory({ desktop_format, stylistic_sets }));
    expect(text('option[value="desktop"]')).toBe(option);
    const rows = $$('[data-testid="subset-sets"] .check-row');
    expect(rows.map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual(sets);
    if (sets.length === 0) expect(text('[data-testid="subset-sets"]')).toContain('This font has no stylistic sets.');
    else {
      const box = rows[0].querySelector('input') as HTMLInputElement;
      expect(box.checked).toBe(true);
      box.click();
      flushSync();
      expect(subsetState.stylisticSets).toEqual([]);
      expect(box.checked).toBe(false);
    }
    unmount(page);
  });

  it('adds the characters of a text and counts those the font lacks', async () => {
    const page = await open();
    const area = $('textarea') as HTMLTextAreaElement;
    expect(button('Add characters').disabled).toBe(true);
    area.value = 'ABBA?\n';
    area.dispatchEvent(new Event('input'));
    flushSync();
    button('Add characters').click();
    flushSync();
    expect(subsetState.selected).toEqual(['A', 'B']);
    expect(text('.subset-missing')).toBe('Characters not in the font: 2');
    button('Clear font').click();
    flushSync();
    expect(area.isConnected).toBe(false);
    expect($('.subset-missing')).toBeNull();
    expect(subsetState).toMatchObject({ inventory: null, outputDir: '/home/u/Documents/Subsets' });
    unmount(page);
  });
});

describe('the root page on the Subset tab', () => {
  it('shows the page, the written report while asked, and the page again when the tab is chosen', async () => {
    native.readReport.mockReturnValue(new Promise(() => {}));
    answerReads();
    chooseTab('subset');
    const root = mount(RootPage, { target: document.body });
    await settle();
    expect($('[data-testid="page-subset"]')).not.toBeNull();
    subsetState.result = { output: '/out/S.otf', report: '/out/S.json', verified: true, glyph_count: 3 };
    subsetState.viewReport = true;
    await settle();
    expect($('[data-testid="page-subset"]')).toBeNull();
    expect(native.readReport).toHaveBeenCalledWith('/out/S.json');
    chooseTab('subset');
    await settle();
    expect(appState.activeTab).toBe('subset');
    expect($('[data-testid="page-subset"]')).not.toBeNull();
    unmount(root);
  });
});
