// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  drag: null as null | ((event: unknown) => void),
  unlisten: vi.fn(),
  resolve: vi.fn(),
  familyInspect: vi.fn(),
  familyDetect: vi.fn(),
  familyPlan: vi.fn(),
  installedFonts: vi.fn(),
  readReport: vi.fn(),
  defaultOutputDir: vi.fn()
}));

vi.mock('../../commands', async (original) => ({
  ...(await original<typeof import('../../commands')>()),
  resolve: native.resolve,
  familyInspect: native.familyInspect,
  familyDetect: native.familyDetect,
  familyPlan: native.familyPlan,
  installedFonts: native.installedFonts,
  readReport: native.readReport,
  defaultOutputDir: native.defaultOutputDir,
  onDrag: (handler: (event: unknown) => void) => {
    native.drag = handler;
    return Promise.resolve(native.unlisten);
  }
}));

import type { FamilyCandidate, FamilyFaceFacts, FamilyPairEvidence, FamilyPlan, PostScriptCollision } from '../../commands';
import { appState, familyState, resetStoresForTests, viewState } from '../../state/stores.svelte';
import { errorMessage } from '../../messages';
import RootPage from '../RootPage.svelte';
import { applyFamilyCandidates, resetFamily, separateFace } from './family';
import { formatChoice, looksLikePreviousOutput, MERGE_BLOCK, mergeBlockFor, mergeBlockHeight } from './display';
import FamilyPage from './FamilyPage.svelte';

const face = (id: string, extra: Partial<FamilyFaceFacts> = {}): FamilyFaceFacts => ({
  face_id: id,
  path: `/f/${id}.otf`,
  face_index: 0,
  source_format: 'otf',
  name_1: 'Acme',
  name_2: 'Regular',
  name_4: null,
  name_6: null,
  name_16: null,
  name_17: null,
  name_21: null,
  name_22: null,
  slope_hint: 'upright',
  ...extra
});
const candidate = (id: string, faceIds: string[], extra: Partial<FamilyCandidate> = {}): FamilyCandidate => ({
  candidate_id: id,
  face_ids: faceIds,
  suggested_family: 'Acme',
  confidence: 'strong',
  evidence: [],
  release_markers: [],
  ...extra
});
const plan = (extra: Partial<FamilyPlan> = {}): FamilyPlan => ({
  faces: [],
  typographic_menu: [],
  legacy_menu: [],
  issues: [],
  collisions: [],
  installed_scan_status: 'not_checked',
  valid: true,
  ...extra
});
const pair = (left: string, right: string, extra: Partial<FamilyPairEvidence> = {}): FamilyPairEvidence => ({
  left_id: left,
  right_id: right,
  name_prefix: ['Acme'],
  glyph_overlap: 1,
  vendor_match: true,
  upem_match: true,
  vertical_match: true,
  automatic_edge: true,
  ...extra
});
const collision = (proposed: string, conflicting: string | null, label: string | null = null): PostScriptCollision => ({
  postscript_name: 'Acme-Regular',
  source_kind: conflicting ? 'batch' : 'installed',
  proposed_face_id: proposed,
  proposed_path: `/f/${proposed}.otf`,
  conflicting_face_id: conflicting,
  conflicting_path: conflicting ? `/f/${conflicting}.otf` : null,
  conflicting_display_label: label
});

function load(faces: FamilyFaceFacts[], candidates: FamilyCandidate[], withPlan: FamilyPlan | null = plan()) {
  familyState.files = faces.map((f) => ({ path: f.path, inspected: f, status: 'ready', extractedFrom: null }));
  applyFamilyCandidates(candidates);
  familyState.plan = withPlan;
  familyState.outputDir = '/out';
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};
const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));

let page: ReturnType<typeof mount> | null = null;
const show = () => {
  page = mount(FamilyPage, { target: document.body });
  flushSync();
};

beforeEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  resetFamily();
  resetStoresForTests();
  viewState.mode = 'advanced';
  for (const fn of [native.unlisten, native.resolve, native.familyInspect, native.familyDetect, native.installedFonts]) fn.mockReset();
  native.familyPlan.mockReset().mockResolvedValue(plan());
  native.installedFonts.mockResolvedValue({ status: 'complete', fonts: [] });
  native.defaultOutputDir.mockReset().mockResolvedValue('/home/u/Documents/Converted Fonts');
});

describe('Family page frame', () => {
  it('takes the default folder, adds drops with a highlight, lists failures and stops listening', async () => {
    show();
    await settle();
    expect(familyState.outputDir).toBe('/home/u/Documents/Converted Fonts');
    expect(text('[data-testid="drop-zone"]')).toContain('Add the fonts of a family');
    native.drag?.({ type: 'enter', paths: [], position: { x: 0, y: 0 } });
    flushSync();
    expect($('[data-testid="drop-zone"]')?.classList.contains('active')).toBe(true);

    native.resolve.mockResolvedValue({
      fonts: ['/f/a.otf'],
      extracted: [],
      refused: [{ path: '/f/notes.txt', error: { code: 'unsupported_format', params: {} } }]
    });
    native.familyInspect.mockResolvedValue([face('a')]);
    native.familyDetect.mockResolvedValue([candidate('c1', ['a'])]);
    native.drag?.({ type: 'drop', paths: ['/f'], position: { x: 0, y: 0 } });
    await settle();
    expect(native.resolve).toHaveBeenCalledWith(['/f']);
    expect($('[data-testid="drop-zone"]')?.classList.contains('active')).toBe(false);
    expect($$('[data-testid="face-card"]').map((card) => card.dataset.faceId)).toEqual(['a']);
    expect(text('[data-testid="not-included"]')).toContain('notes.txt');
    expect(text('[data-testid="write-button"]')).toBe('Write the repaired fonts (1)');

    unmount(page!);
    page = null;
    expect(native.unlisten).toHaveBeenCalledTimes(1);
  });

  it('keeps the write button off in Basic mode until every group is confirmed, again after a regrouping', async () => {
    viewState.mode = 'basic';
    load([face('a'), face('b')], [candidate('c1', ['a', 'b'], { confidence: 'possible' })]);
    show();
    const button = () => $('[data-testid="write-button"]') as HTMLButtonElement;
    expect(button().disabled).toBe(true);
    expect(text('[data-testid="write-panel"]')).toContain('Confirm the family before saving.');
    expect(text('[data-group-id="c1"]')).toContain('These fonts may not belong together.');
    const confirm = $('[data-testid="group-confirm"]') as HTMLInputElement;
    confirm.click();
    flushSync();
    expect(button().disabled).toBe(false);
    separateFace('b');
    flushSync();
    expect(button().disabled).toBe(true);
    expect(($$('[data-testid="group-confirm"]') as HTMLInputElement[]).map((c) => c.checked)).toEqual([false, false]);
  });

  it('shows a failed default folder as the start error and the reading progress', async () => {
    native.defaultOutputDir.mockReset().mockRejectedValue('no home');
    load([face('a')], [candidate('c1', ['a'])]);
    familyState.outputDir = '';
    Object.assign(familyState, { phase: 'reading', progress: { index: 1, total: 4 }, currentPath: '/f/deep/b.otf' });
    show();
    await settle();
    expect(familyState.startError).toEqual({ code: 'sidecar_unavailable', params: {} });
    expect(text('[data-testid="run-outcome"]')).toContain(errorMessage('sidecar_unavailable'));
    expect(text('[data-testid="family-progress"]')).toBe('Reading 2 of 4 b.otf');
    expect(($('[data-testid="write-button"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the blocked write and the run outcome', async () => {
    load([face('a')], [candidate('c1', ['a'])], plan({ valid: false, issues: [{ code: 'family_empty_name', face_ids: ['a'], params: {}, blocking: true }] }));
    familyState.crash = { stderr: 'trace' };
    show();
    expect(text('[data-testid="write-blocked"]')).toContain('Conflicts: 1');
    expect(text('[data-testid="run-outcome"]')).toBe('The engine stopped before the run finished. Copy details');
    expect(text('[data-testid="write-panel"]')).toContain('Fix the problems above before writing.');
    $('[data-testid="write-blocked"] button')!.click();
    expect(document.activeElement?.id).toBe('family-conflicts');

    familyState.crash = null;
    familyState.result = { written: 2, failed: 0 };
    familyState.reportPath = '/out/family-report.json';
    flushSync();
    expect(text('[data-testid="run-outcome"]')).toBe('2 written, 0 failed. Report saved to /out/family-report.json');
    familyState.runId = 'run-1';
    familyState.progress = { index: 1, total: 2 };
    familyState.writeStage = 'write';
    flushSync();
    expect(text('[data-testid="run-bar"]')).toBe('Writing 1 of 2 Cancel');
    expect($('[data-testid="group-editor"]')?.hasAttribute('inert')).toBe(true);
  });
});

describe('root page', () => {
  it('shows the Family page on its tab, the report after a finished run, and re-plans a stale plan on return', async () => {
    appState.activeTab = 'family';
    load([face('a')], [candidate('c1', ['a'])]);
    native.readReport.mockRejectedValue({ code: 'report_missing' });
    page = mount(RootPage, { target: document.body });
    flushSync();
    // The page holding fonts stays behind the report, hidden.
    const shown = () => $('[data-testid="page-family"]') !== null && $('[data-testid="page-family"]')!.closest('[hidden]') === null;
    expect(shown()).toBe(true);
    Object.assign(familyState, { phase: 'done', reportPath: '/out/family-report.json', planStale: true });
    flushSync();
    expect(shown()).toBe(false);
    expect($('[data-testid="page-family"]')).not.toBeNull();
    await settle();
    expect(native.readReport).toHaveBeenCalledWith('/out/family-report.json');
    $('.report-back')!.click();
    await settle();
    expect(shown()).toBe(true);
    expect([familyState.phase, familyState.reportPath, familyState.planStale]).toEqual(['idle', '/out/family-report.json', false]);
    expect(native.familyPlan).toHaveBeenCalledTimes(1);
  });
});

describe('group editor', () => {
  it('shows mixed names as a placeholder and names every face of the group from its field', () => {
    load(
      [face('a'), face('b', { name_1: 'Other' }), face('c', { name_1: 'Beta' })],
      [candidate('c1', ['a', 'b'], { suggested_family: 'Acme Pro' }), candidate('c2', ['c'], { suggested_family: 'Beta' })]
    );
    familyState.edits[1].family_name = 'Other';
    show();
    const field = $('[data-group-id="c1"] [data-group-family-field]') as HTMLInputElement;
    expect([field.value, field.placeholder]).toEqual(['', 'Acme Pro']);
    type(field, 'Nova');
    expect(familyState.edits.map((e) => e.family_name)).toEqual(['Nova', 'Nova', 'Beta']);
    expect((field as HTMLInputElement).placeholder).toBe('');
    expect(text('[data-testid="merge-tools"]')).toContain('Nova · Group 1 · 2 faces');

    const move = $('[data-face-id="b"] select') as HTMLSelectElement;
    // until the list is about to open it holds only the face's own group
    expect([...move.options].map((o) => o.text)).toEqual(['Nova']);
    move.dispatchEvent(new Event('focus'));
    flushSync();
    expect([move.value, move.getAttribute('aria-label'), [...move.options].map((o) => o.text)]).toEqual([
      'c1',
      'Move b.otf',
      ['Nova', 'Beta']
    ]);
    move.value = 'c2';
    move.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(familyState.groups.map((g) => g.faceIds)).toEqual([['a'], ['c', 'b']]);
    expect(familyState.edits.map((e) => e.family_name)).toEqual(['Nova', 'Beta', 'Beta']);
  });

  it('lists 8 evidence lines until expanded and explains groups without evidence', () => {
    const evidence = Array.from({ length: 11 }, (_, i) => pair('a', `x${i}`));
    evidence[0] = pair('a', 'b', { glyph_overlap: 0.874, vendor_match: null, name_prefix: [] });
    load([face('a'), face('b'), face('c')], [candidate('c1', ['a', 'b'], { evidence }), candidate('c2', ['c'])]);
    show();
    const lines = () => $$('[data-group-id="c1"] .family-evidence li');
    expect(lines()).toHaveLength(8);
    expect(lines()[0].textContent).toBe(
      'a.otf and b.otf: name prefix —, overlap 87%, vendor unknown, units per em same, vertical metrics same'
    );
    expect(lines()[1].textContent).toContain('a.otf and x1:');
    const toggle = $('[data-group-id="c1"] .family-evidence button')!;
    expect(toggle.textContent).toBe('Show 3 more');
    toggle.click();
    flushSync();
    expect(lines()).toHaveLength(11);
    expect(toggle.textContent).toBe('Show less');
    expect(text('[data-group-id="c2"] .family-evidence')).toContain('A single face.');

    separateFace('b');
    flushSync();
    const fresh = familyState.groups[2].id;
    expect(lines()).toHaveLength(11);
    expect(text(`[data-group-id="${fresh}"] .family-evidence`)).toContain('You grouped these faces.');
  });

  it('shows three collisions per face and counts the group collisions', () => {
    const collisions = [
      collision('a', 'b'),
      collision('a', null, 'Acme Regular (installed)'),
      collision('a', null),
      collision('c', 'a'),
      collision('a', 'c')
    ];
    load([face('a'), face('b'), face('c')], [candidate('c1', ['a', 'b']), candidate('c2', ['c'])], plan({ collisions }));
    show();
    const items = $$('[data-face-id="a"] [data-testid="face-collisions"] li').map((li) => li.textContent?.replace(/\s+/g, ' ').trim());
    expect(items).toEqual([
      'The proposed PostScript name Acme-Regular is also proposed for another font in this batch. /f/b.otf',
      'The proposed PostScript name Acme-Regular is already visible in an installed font. Acme Regular (installed)',
      'The proposed PostScript name Acme-Regular is already visible in an installed font. —',
      '2 more'
    ]);
    expect(text('[data-group-id="c1"] .family-group-facts')).toContain('Collisions: 5');
    expect(text('[data-group-id="c2"] .family-group-facts')).toContain('Collisions: 2');
  });

  it('in Basic mode lists notes only under technical notes and blocking issues in the card and the conflicts', () => {
    viewState.mode = 'basic';
    load(
      [face('a'), face('b')],
      [candidate('c1', ['a', 'b'])],
      plan({
        valid: false,
        issues: [
          { code: 'family_dsig_removed', face_ids: ['a'], params: {}, blocking: false },
          { code: 'family_duplicate_style', face_ids: ['a', 'b'], params: { style: 'Regular', family: 'Acme' }, blocking: true }
        ]
      })
    );
    show();
    const card = '[data-face-id="a"]';
    expect(text(`${card} .family-notes`)).toContain('Technical notes: 1');
    expect(text(`${card} .family-notes`)).toContain('digital-signature table was removed');
    expect(text(`${card} [data-testid="face-issues"]`)).not.toContain('digital-signature');
    expect(text(`${card} [data-testid="face-issues"]`)).toContain('The style Regular appears more than once in Acme.');
    expect(text('[data-testid="conflicts"]')).toContain('Name conflicts: 1');
    expect(text('[data-testid="conflicts"]')).toContain('Fonts that would share names with another font: 2');
    expect($$('[data-testid="conflicts"] [data-conflict-index="0"] button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Edit /f/a.otf',
      'Edit /f/b.otf'
    ]);
  });

  it.each([
    ['advanced', 'family_duplicate_style', '[data-face-id="b"] [data-family-field="style_name"]'],
    ['advanced', 'family_empty_name', '[data-face-id="b"] [data-family-field="family_name"]'],
    ['basic', 'family_empty_name', '[data-group-id="c1"] [data-group-family-field]']
  ])('in %s mode Edit font of %s focuses its field', async (mode, code, focused) => {
    viewState.mode = mode as 'basic' | 'advanced';
    load(
      [face('a'), face('b')],
      [candidate('c1', ['a', 'b'])],
      plan({ valid: false, issues: [{ code, face_ids: ['b'], params: {}, blocking: true }] })
    );
    show();
    $('[data-conflict-index="0"] button')!.click();
    await nextFrame();
    flushSync();
    expect(familyState.selectedFaceId).toBe('b');
    expect(document.activeElement).toBe($(focused));
    expect($('[data-face-id="b"]')?.classList.contains('selected')).toBe(true);
  });

  it('offers the format choice only for mixed formats with a duplicate, recommending a desktop format', () => {
    const duplicate = plan({ issues: [{ code: 'family_duplicate_style', face_ids: ['a', 'b'], params: {}, blocking: true }] });
    load(
      [face('a'), face('b', { source_format: 'woff2', path: '/f/b.woff2' }), face('c', { source_format: 'woff2' })],
      [candidate('c1', ['a', 'b', 'c'])],
      duplicate
    );
    show();
    expect($$('[data-group-id="c1"] .family-formats button').map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'Use the OTF fonts (1) Recommended',
      'Use the WOFF2 fonts (2)'
    ]);
    const web = { ...familyState.groups[0], faceIds: ['b', 'w'] };
    familyState.files.push({ path: '/f/w.woff', inspected: face('w', { source_format: 'woff' }), status: 'ready', extractedFrom: null });
    expect(formatChoice(duplicate, web)?.map((c) => [c.format, c.recommended])).toEqual([
      ['woff', true],
      ['woff2', false]
    ]);
    expect(formatChoice(plan(), familyState.groups[0])).toBeNull();
  });

  it('shows empty menus and an unchecked scan before any plan, then the menu trees', () => {
    load([face('a'), face('b')], [candidate('c1', ['a', 'b'])], null);
    show();
    expect(text('[data-testid="typographic-menu"]')).toBe('Add fonts to see the font menu.');
    expect(text('[data-testid="legacy-menu"]')).toBe('Add fonts to see the font menu.');
    expect(text('[data-testid="scan-status"]')).toBe('Installed fonts have not been checked yet.');
    expect(text('[data-face-id="a"] .family-chips')).toContain('Deriving the names…');

    familyState.plan = plan({
      installed_scan_status: 'complete',
      typographic_menu: [
        {
          family: 'Acme',
          styles: [
            { face_id: 'a', style: 'Regular', postscript_name: 'Acme-Regular', weight_class: 400, width_class: 5, slope: 'upright' },
            { face_id: 'b', style: 'Regular', postscript_name: 'Acme-Regular', weight_class: 400, width_class: 5, slope: 'upright' }
          ]
        }
      ],
      issues: [{ code: 'family_duplicate_style', face_ids: ['a', 'b'], params: {}, blocking: true }],
      faces: [
        {
          face_id: 'b',
          path: '/f/b.otf',
          family_name: 'Acme',
          style_name: 'Regular',
          names: { name_1: 'Acme', name_2: 'Regular', name_4: 'Acme Regular', name_6: 'Acme-Regular', name_16: 'Acme', name_17: 'Regular', name_21: null, name_22: null },
          weight_class: 400,
          width_class: 5,
          slope: 'italic',
          non_wws: [],
          fs_selection: 64,
          mac_style: 0,
          issues: []
        }
      ]
    });
    flushSync();
    expect(text('[data-testid="scan-status"]')).toBe('Installed fonts checked.');
    expect(text('[data-testid="menu-preview"]')).toContain('No name collisions found.');
    const styles = $$('[data-testid="typographic-menu"] button');
    expect(styles.map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'Regular Acme-Regular Duplicate entry',
      'Regular Acme-Regular Duplicate entry'
    ]);
    styles[1].click();
    flushSync();
    expect(styles[1].getAttribute('aria-pressed')).toBe('true');
    expect(text('[data-face-id="b"] .family-chips')).toBe('Derived style Weight 400 Width 5 Italic');
    const selected = $('[data-testid="menu-preview"] .family-derived') as HTMLDetailsElement;
    expect(selected.open).toBe(true);
    expect($$('[data-testid="menu-preview"] .family-derived-grid > *').map((cell) => cell.textContent)).toEqual(
      ['ID 1', 'Acme', 'ID 2', 'Regular', 'ID 4', 'Acme Regular', 'ID 6', 'Acme-Regular', 'ID 16', 'Acme', 'ID 17', 'Regular']
        .concat(['ID 21', '—', 'ID 22', '—', 'usWeightClass', '400', 'usWidthClass', '5', 'fsSelection', '64', 'macStyle', '0'])
    );
  });
});

describe('previous outputs', () => {
  it.each([
    ['/d/Repaired-2/Font.otf', true],
    ['/d/repaired/Font.otf', true],
    ['C:\\d\\Repaired\\Font.otf', true],
    ['/d/Font-repaired.ttf', true],
    ['/d/Font-Repaired-3.WOFF2', true],
    ['/d/Repairs/Font.otf', false],
    ['/d/Repaired-x/Font.otf', false],
    ['/d/Font-repaired.pfb', false],
    ['/Repaired', false]
  ])('%s', (path, expected) => {
    expect(looksLikePreviousOutput(path)).toBe(expected);
  });
});

describe('merge checkbox blocks', () => {
  it('hold whole rows at every width the grid has had', () => {
    // Widths giving 1 to 9 columns of at least 210 px, 14 px apart; 0 is a grid not laid out.
    let block = MERGE_BLOCK;
    for (const [width, columns] of [[0, 0], [300, 1], [500, 2], [760, 3], [900, 4], [1120, 5], [1400, 6], [1560, 7], [1800, 8], [2010, 9], [760, 3]]) {
      block = mergeBlockFor(block, width);
      if (columns > 0) expect(block % columns, `${width} px`).toBe(0);
    }
    for (let columns = 1; columns <= 9; columns++) expect(block % columns).toBe(0);
    expect(mergeBlockFor(MERGE_BLOCK, 1120)).toBe(MERGE_BLOCK);
  });

  it.each([
    [2, 900, 1],
    [60, 900, 15],
    [41, 900, 11],
    [60, 300, 60]
  ])('a block of %i at %i px stands in for %i rows until laid out', (count, width, rows) => {
    expect(mergeBlockHeight(count, width)).toBe(rows * 24);
  });
});
