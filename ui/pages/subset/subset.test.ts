// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  subsetRead: vi.fn(),
  subsetWrite: vi.fn(),
  openDialog: vi.fn()
}));

vi.mock('../../commands', async (original) => ({
  ...(await original<typeof import('../../commands')>()),
  ...native
}));

import * as storage from '../../state/storage';
import { confirmRights, readRecentReports, resetStoresForTests, rightsConfirmation, subsetState } from '../../state/stores.svelte';
import {
  addCharactersFromText,
  chooseSubsetDestination,
  chooseSubsetFont,
  drawGlyphPage,
  dropSubsetPaths,
  initialScreen,
  inspectSubsetSource,
  pageView,
  resetSubset,
  setStylisticSets,
  setSubsetSelection,
  toggleGlyph,
  toggleStylisticSet,
  writeSubset,
  type SubsetGlyph
} from './subset';

const glyph = (gid: number, name: string, ...unicodes: number[]): SubsetGlyph => ({ gid, name, unicodes });

const GLYPHS = [
  glyph(0, '.notdef'),
  glyph(1, 'H', 0x48),
  glyph(2, 'e', 0x65),
  glyph(3, 'l', 0x6c),
  glyph(4, 'o', 0x6f),
  glyph(5, 'A', 0x41),
  glyph(6, 'uni2041', 0x2041),
  glyph(7, 'space', 0x20, 0xa0),
  glyph(8, 'f_i'),
  glyph(9, 'one.alt41'),
  glyph(10, 'u1F600', 0x1f600)
];

const inventoryOf = (glyphs = GLYPHS, extra = {}) => ({
  source: '/fonts/Sample.otf',
  source_hash: 'h1',
  family: 'Sample',
  style: 'Regular',
  glyphs,
  stylistic_sets: [
    { tag: 'ss01', label: 'Round dots' },
    { tag: 'ss02', label: null },
    { tag: 'ss03', label: null }
  ],
  desktop_format: 'otf',
  ...extra
});

async function load(inv = inventoryOf()) {
  native.subsetRead.mockResolvedValueOnce(inv);
  await inspectSubsetSource(inv.source);
}

const planAnswer = (hash = 'h1', extra = {}) => ({
  source_hash: hash,
  plan: {
    additional_glyphs: ['f_i'],
    retained_glyphs: ['.notdef', 'H', 'f_i'],
    removed_glyphs: ['e'],
    dropped_kerning_pairs: 3,
    glyph_name_table_added: false,
    ...extra
  }
});

const requestsOf = (action: string) =>
  native.subsetRead.mock.calls.filter(([a]) => a === action).map(([, request]) => request);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  storage.useStorageForTests(undefined);
  resetStoresForTests();
  resetSubset();
  rightsConfirmation.confirmed = true;
  for (const fn of Object.values(native)) fn.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('filtering and paging', () => {
  const many = Array.from({ length: 100 }, (_, i) => glyph(i, `g${i}`, 0x100 + i));
  const view = (glyphs: SubsetGlyph[], fields: Partial<{ search: string; selectedOnly: boolean; selected: string[]; page: number }>) =>
    pageView({ inventory: inventoryOf(glyphs), search: '', selectedOnly: false, selected: [], page: 0, ...fields });

  it.each([
    ['U+0041', ['A']],
    ['  u+0041 ', ['A']],
    ['41', ['A', 'uni2041', 'one.alt41']],
    ['u+00', ['H', 'e', 'l', 'o', 'A', 'space']],
    ['a0', ['space']],
    ['F_I', ['f_i']],
    ['', GLYPHS.map((g) => g.name)]
  ])('the search %j finds %j', (search, names) => {
    expect(view(GLYPHS, { search }).filtered.map((g) => g.name)).toEqual(names);
  });

  it.each([
    ['first page', {}, 3, 0, ['g0', 'g47']],
    ['last page holds the rest', { page: 2 }, 3, 2, ['g96', 'g99']],
    ['a page past the end shows the last', { page: 9 }, 3, 2, ['g96', 'g99']],
    ['filtering shrinks the list under the page', { page: 2, search: 'g1' }, 1, 0, ['g1', 'g19']],
    ['selected only, nothing selected', { selectedOnly: true, page: 1 }, 1, 0, []],
    ['selected only, in inventory order', { selectedOnly: true, selected: ['g5', 'g2'] }, 1, 0, ['g2', 'g5']]
  ])('%s', (_name, fields, pageCount, current, ends) => {
    const shown = view(many, fields);
    expect([shown.pageCount, shown.current]).toEqual([pageCount, current]);
    expect(shown.glyphs.length).toBeLessThanOrEqual(48);
    const names = shown.glyphs.map((g) => g.name);
    expect(names.length === 0 ? [] : [names[0], names.at(-1)]).toEqual(ends);
  });
});

describe('the font', () => {
  it('inspects the chosen path and resets everything but the folder and the format', async () => {
    Object.assign(subsetState, { outputDir: '/out', target: 'woff2', search: 'x', page: 3, selected: ['H'] });
    native.subsetRead.mockReturnValueOnce(new Promise(() => {}));
    void inspectSubsetSource('/fonts/Sample.otf');
    expect(native.subsetRead).toHaveBeenCalledWith('inspect', { source: '/fonts/Sample.otf' });
    expect(subsetState).toMatchObject({ loading: true, search: '', page: 0, selected: [], outputDir: '/out', target: 'woff2' });
    resetSubset();
    await load();
    expect(subsetState).toMatchObject({ loading: false, inventory: { source_hash: 'h1' }, error: null });
  });

  it('shows a rejection and drops the answer of a font that was cleared meanwhile', async () => {
    native.subsetRead.mockRejectedValueOnce({ code: 'corrupt_table', params: { table: 'cmap' } });
    await inspectSubsetSource('/fonts/bad.ttf');
    expect(subsetState).toMatchObject({ inventory: null, loading: false, error: { code: 'corrupt_table', params: { table: 'cmap' } } });

    let answer!: (value: unknown) => void;
    native.subsetRead.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const pending = inspectSubsetSource('/fonts/Sample.otf');
    resetSubset();
    answer(inventoryOf());
    await pending;
    expect(subsetState.inventory).toBeNull();
    expect(subsetState.loading).toBe(false);
  });

  it('changes nothing while writing', async () => {
    await load();
    subsetState.selected = ['H'];
    subsetState.writing = true;
    resetSubset();
    await inspectSubsetSource('/other.otf');
    setSubsetSelection(['e']);
    setStylisticSets([]);
    addCharactersFromText({ ...initialScreen(), sample: 'o' });
    expect(native.subsetRead).toHaveBeenCalledTimes(1);
    expect(subsetState).toMatchObject({ selected: ['H'], stylisticSets: null, inventory: { source: '/fonts/Sample.otf' } });
  });
});

describe('selection', () => {
  beforeEach(() => load());

  it('keeps distinct known names in order and toggles single glyphs', () => {
    setSubsetSelection(['l', 'H', 'missing', 'l', 'e']);
    expect(subsetState.selected).toEqual(['l', 'H', 'e']);
    toggleGlyph('H');
    toggleGlyph('o');
    expect(subsetState.selected).toEqual(['l', 'e', 'o']);
  });

  it.each([
    ['Hello', [], ['H', 'e', 'l', 'o'], 0],
    ['Hello\n', [], ['H', 'e', 'l', 'o'], 1],
    ['zzz Hz', [], ['H', 'space'], 1],
    ['\u00a0', [], ['space'], 0],
    ['ol\u{1F600}\u{1F600}\u{1F601}', ['l', 'H'], ['l', 'H', 'o', 'u1F600'], 1],
    ['?', [], [], 1]
  ])('the text %j after %j selects %j with %i missing', (sample, before, selected, missing) => {
    setSubsetSelection(before);
    const screen = { ...initialScreen(), sample };
    addCharactersFromText(screen);
    expect(subsetState.selected).toEqual(selected);
    expect(screen.missing).toBe(missing);
  });

  it('turns the kept-all stylistic sets into an explicit list at the first toggle', () => {
    toggleStylisticSet('ss02');
    expect(subsetState.stylisticSets).toEqual(['ss01', 'ss03']);
    toggleStylisticSet('ss02');
    toggleStylisticSet('ss01');
    expect(subsetState.stylisticSets).toEqual(['ss03', 'ss02']);
    setStylisticSets(['ss01', 'ss01']);
    expect(subsetState.stylisticSets).toEqual(['ss01']);
    setStylisticSets(null);
    expect(subsetState.stylisticSets).toBeNull();
  });
});

describe('the plan', () => {
  beforeEach(() => load());

  it('sends one request per pause, built when the last change was made', async () => {
    native.subsetRead.mockResolvedValue(planAnswer());
    setSubsetSelection(['H']);
    expect(subsetState.planning).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    setSubsetSelection(['H', 'e']);
    toggleStylisticSet('ss01');
    await vi.advanceTimersByTimeAsync(249);
    expect(requestsOf('plan')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requestsOf('plan')).toEqual([
      {
        source: '/fonts/Sample.otf',
        source_hash: 'h1',
        selection: { glyphs: ['H', 'e'], unicodes: [], stylistic_sets: ['ss02', 'ss03'] }
      }
    ]);
    expect(subsetState.plan).toEqual(planAnswer().plan);
    expect(subsetState.planning).toBe(false);
  });

  it('drops the plan, the result and the error at once and asks nothing without a selection', async () => {
    Object.assign(subsetState, {
      plan: planAnswer().plan,
      result: { output: '/o.otf', report: '/r.json', verified: true, glyph_count: 3 },
      error: { code: 'engine_failed', params: {} }
    });
    setSubsetSelection([]);
    expect(subsetState).toMatchObject({ plan: null, result: null, error: null, planning: false });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requestsOf('plan')).toEqual([]);
  });

  it.each([
    ['an answer for another font', () => native.subsetRead.mockResolvedValueOnce(planAnswer('other')), null],
    [
      'a rejection',
      () => native.subsetRead.mockRejectedValueOnce({ code: 'invalid_subset_selection', params: { reason: 'x' } }),
      { code: 'invalid_subset_selection', params: { reason: 'x' } }
    ]
  ])('%s leaves no plan', async (_name, answer, error) => {
    answer();
    setSubsetSelection(['H']);
    await vi.advanceTimersByTimeAsync(250);
    expect(subsetState).toMatchObject({ plan: null, planning: false, error });
  });

  it('ignores an answer that a newer change overtook', async () => {
    let answer!: (value: unknown) => void;
    native.subsetRead.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    setSubsetSelection(['H']);
    await vi.advanceTimersByTimeAsync(250);
    setSubsetSelection(['e']);
    answer(planAnswer());
    await vi.advanceTimersByTimeAsync(0);
    expect(subsetState).toMatchObject({ plan: null, planning: true });
  });
});

describe('outlines', () => {
  beforeEach(() => load());

  it('asks for at most one page of names and keys the answer by name', async () => {
    const names = Array.from({ length: 50 }, (_, i) => `n${i}`);
    native.subsetRead.mockResolvedValueOnce({
      source_hash: 'h1',
      glyphs: [{ name: 'H', available: true, path: 'M0 0L1 1Z', view_box: [0, -800, 600, 1000] }]
    });
    await drawGlyphPage(names);
    expect(requestsOf('glyphs')).toEqual([{ source: '/fonts/Sample.otf', source_hash: 'h1', glyphs: names.slice(0, 48) }]);
    expect(subsetState.outlines).toEqual({ H: { name: 'H', available: true, path: 'M0 0L1 1Z', view_box: [0, -800, 600, 1000] } });
    expect(subsetState.drawing).toBe(false);
  });

  it('ignores outlines of another font and asks nothing for an empty page', async () => {
    native.subsetRead.mockResolvedValueOnce({ source_hash: 'other', glyphs: [{ name: 'H', available: true }] });
    await drawGlyphPage(['H']);
    expect(subsetState.outlines).toEqual({});
    await drawGlyphPage([]);
    expect(subsetState).toMatchObject({ drawing: false, drawingError: null });
    expect(requestsOf('glyphs')).toHaveLength(1);
  });

  const outline = { name: 'H', available: true, path: 'M0 0Z', view_box: [0, 0, 1, 1] };
  it.each([
    ['an old answer after a failing new page', true, false, {}, { code: 'engine_failed', params: {} }],
    ['an old failure after a new page', false, true, { H: outline }, null]
  ])('drops %s', async (_name, oldSucceeds, newSucceeds, outlines, drawingError) => {
    let settleOld!: () => void;
    native.subsetRead.mockReturnValueOnce(
      new Promise((resolve, reject) => {
        settleOld = () => (oldSucceeds ? resolve({ source_hash: 'h1', glyphs: [outline] }) : reject({ code: 'engine_failed' }));
      })
    );
    const first = drawGlyphPage(['H']);
    if (newSucceeds) native.subsetRead.mockResolvedValueOnce({ source_hash: 'h1', glyphs: [outline] });
    else native.subsetRead.mockRejectedValueOnce({ code: 'engine_failed' });
    await drawGlyphPage(['H']);
    settleOld();
    await first;
    expect(subsetState.outlines).toEqual(outlines);
    expect(subsetState).toMatchObject({ drawing: false, drawingError });
  });
});

describe('writing', () => {
  async function planned() {
    await load();
    native.subsetRead.mockResolvedValueOnce(planAnswer());
    setSubsetSelection(['H', 'e']);
    await vi.advanceTimersByTimeAsync(250);
    subsetState.outputDir = '/out';
    subsetState.target = 'woff2';
  }

  it('writes the selection after the rights confirmation and lists the report', async () => {
    await planned();
    rightsConfirmation.confirmed = false;
    await writeSubset();
    expect(native.subsetWrite).not.toHaveBeenCalled();
    expect(rightsConfirmation.pending).not.toBeNull();

    rightsConfirmation.confirmed = true;
    native.subsetWrite.mockResolvedValueOnce({ output: '/out/Sample-subset.woff2', report: '/out/Sample-subset.json', verified: true, glyph_count: 3 });
    await writeSubset();
    expect(native.subsetWrite).toHaveBeenCalledWith({
      source: '/fonts/Sample.otf',
      source_hash: 'h1',
      selection: { glyphs: ['H', 'e'], unicodes: [], stylistic_sets: null },
      output_dir: '/out',
      target: 'woff2'
    });
    expect(subsetState).toMatchObject({ writing: false, error: null, result: { verified: true, glyph_count: 3 } });
    expect(readRecentReports()).toEqual(['/out/Sample-subset.json']);
  });

  it('takes no drop while the rights dialog is open, so Continue writes the font it was asked for', async () => {
    await planned();
    rightsConfirmation.confirmed = false;
    await writeSubset();
    native.subsetRead.mockReturnValueOnce(new Promise(() => {}));
    void dropSubsetPaths(initialScreen(), ['/fonts/Other.otf']);
    native.subsetWrite.mockResolvedValueOnce({ output: '/out/S.woff2', report: '/out/S.json', verified: true, glyph_count: 3 });
    confirmRights();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.subsetWrite).toHaveBeenCalledTimes(1);
    expect(native.subsetWrite.mock.calls[0][0]).toMatchObject({ source: '/fonts/Sample.otf', selection: { glyphs: ['H', 'e'] } });
    expect(requestsOf('inspect')).toEqual([{ source: '/fonts/Sample.otf' }]);
  });

  it('keeps an unverified result with its error and report, and shows a rejection', async () => {
    await planned();
    native.subsetWrite.mockResolvedValueOnce({ output: '/out/S.woff2', report: '/out/S.json', verified: false, glyph_count: 3 });
    await writeSubset();
    expect(subsetState.result).toMatchObject({ output: '/out/S.woff2', verified: false });
    expect(subsetState.error).toEqual({ code: 'subset_verification_failed', params: { output: '/out/S.woff2' } });
    expect(readRecentReports()).toEqual(['/out/S.json']);

    native.subsetWrite.mockRejectedValueOnce({ code: 'unreadable_path', params: { path: '/fonts/Sample.otf' } });
    await writeSubset();
    expect(subsetState).toMatchObject({ result: null, writing: false, error: { code: 'unreadable_path' } });
  });

  it.each([
    ['without a folder', () => (subsetState.outputDir = '')],
    ['while planning', () => (subsetState.planning = true)],
    ['without a plan', () => (subsetState.plan = null)],
    ['while writing', () => (subsetState.writing = true)],
    ['while loading', () => (subsetState.loading = true)]
  ])('does nothing %s', async (_name, change) => {
    await planned();
    change();
    await writeSubset();
    expect(native.subsetWrite).not.toHaveBeenCalled();
  });
});

describe('screen actions', () => {
  it.each([
    [['/a.otf', '/b.otf']],
    [[]],
    [['/f/font.ttc']],
    [['/f/fonts']]
  ])('a drop of %j asks for one font', async (paths) => {
    const screen = { ...initialScreen(), sample: 'abc', dragActive: true };
    subsetState.error = { code: 'unsupported_format', params: {} };
    await dropSubsetPaths(screen, paths);
    expect(screen).toEqual({ sample: 'abc', missing: 0, dragActive: false, dropMessage: 'subset.one_font_only' });
    expect(subsetState.error).toBeNull();
    expect(native.subsetRead).not.toHaveBeenCalled();
  });

  it('a drop of one font of any case inspects it and clears the text; drops while loading or writing are ignored', async () => {
    const screen = { ...initialScreen(), sample: 'abc', missing: 2, dropMessage: 'subset.one_font_only' };
    native.subsetRead.mockResolvedValueOnce(inventoryOf());
    await dropSubsetPaths(screen, ['/f/Sample.WOFF2']);
    expect(native.subsetRead).toHaveBeenCalledWith('inspect', { source: '/f/Sample.WOFF2' });
    expect(screen).toEqual(initialScreen());

    for (const flag of ['loading', 'writing'] as const) {
      subsetState[flag] = true;
      Object.assign(screen, { dragActive: true, dropMessage: 'subset.one_font_only' });
      await dropSubsetPaths(screen, ['/f/other.ttf']);
      expect(screen).toMatchObject({ dragActive: false, dropMessage: 'subset.one_font_only' });
      subsetState[flag] = false;
    }
    expect(native.subsetRead).toHaveBeenCalledTimes(1);
  });

  it('chooses one static font, and shows a failing dialog', async () => {
    const screen = { ...initialScreen(), sample: 'x', missing: 1 };
    native.openDialog.mockResolvedValueOnce(null);
    await chooseSubsetFont(screen);
    expect(native.openDialog).toHaveBeenCalledWith({
      multiple: false,
      directory: false,
      filters: [{ name: 'Static font files', extensions: ['otf', 'ttf', 'woff', 'woff2'] }]
    });
    expect(screen.sample).toBe('x');
    native.openDialog.mockResolvedValueOnce(['/f/Sample.ttf']);
    native.subsetRead.mockResolvedValueOnce(inventoryOf());
    await chooseSubsetFont(screen);
    expect(native.subsetRead).toHaveBeenCalledWith('inspect', { source: '/f/Sample.ttf' });
    expect(screen).toMatchObject({ sample: '', missing: 0 });
    native.openDialog.mockRejectedValueOnce('no portal');
    await chooseSubsetFont(screen);
    expect(subsetState.error).toEqual({ code: 'sidecar_unavailable', params: {} });
  });

  it('chooses the destination from the current folder and keeps it while writing', async () => {
    native.openDialog.mockResolvedValueOnce('/picked');
    await chooseSubsetDestination();
    expect(native.openDialog).toHaveBeenLastCalledWith({ multiple: false, directory: true, defaultPath: undefined });
    expect(subsetState.outputDir).toBe('/picked');

    let answer!: (value: unknown) => void;
    native.openDialog.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const pending = chooseSubsetDestination();
    expect(native.openDialog).toHaveBeenLastCalledWith({ multiple: false, directory: true, defaultPath: '/picked' });
    subsetState.writing = true;
    answer('/late');
    await pending;
    expect(subsetState.outputDir).toBe('/picked');
  });
});
