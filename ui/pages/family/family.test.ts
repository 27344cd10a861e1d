// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  resolve: vi.fn(),
  familyInspect: vi.fn(),
  familyDetect: vi.fn(),
  familyPlan: vi.fn(),
  installedFonts: vi.fn(),
  familyWrite: vi.fn(),
  cancel: vi.fn()
}));

vi.mock('../../commands', async (original) => {
  const actual = await original<typeof import('../../commands')>();
  const listen = () => Promise.resolve(() => {});
  return {
    ...actual,
    ...native,
    onEngineProgress: listen,
    onEngineFinished: listen,
    onFamilyProgress: listen,
    onFamilyFinished: listen,
    onTransferProgress: listen,
    onTransferFinished: listen
  };
});

import type { FamilyCandidate, FamilyFaceFacts, FamilyPlan } from '../../commands';
import { familyRouter } from '../../state/runs';
import * as storage from '../../state/storage';
import {
  confirmRights,
  familyGroupConfirmations,
  familyState,
  readRecentReports,
  resetStoresForTests,
  returnFromReport,
  rightsConfirmation,
  viewState
} from '../../state/stores.svelte';
import {
  addFamilyPaths,
  applyFamilyCandidates,
  applyMarkerRemoval,
  cancelFamilyWrite,
  canWrite,
  combineSelectedGroups,
  defaultStyleName,
  displayName,
  isConfirmed,
  keepFormat,
  keepMarker,
  moveFace,
  nameWords,
  planFamilyNow,
  proposeMarkerRemoval,
  refreshInstalledScan,
  removeFaces,
  resetFamily,
  separateFace,
  setFaceName,
  setGroupConfirmed,
  setGroupFamilyName,
  stripMarkers,
  undoCombine,
  undoMarkerRemoval,
  writeFamily
} from './family';

function face(id: string, extra: Partial<FamilyFaceFacts> = {}): FamilyFaceFacts {
  return {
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
  };
}

function candidate(id: string, faceIds: string[], extra: Partial<FamilyCandidate> = {}): FamilyCandidate {
  return { candidate_id: id, face_ids: faceIds, suggested_family: 'Acme', confidence: 'strong', evidence: [], release_markers: [], ...extra };
}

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

/** Puts inspected faces into the store and applies a detection, as an add would. */
function load(faces: FamilyFaceFacts[], candidates: FamilyCandidate[]) {
  familyState.files = faces.map((f) => ({ path: f.path, inspected: f, status: 'ready', extractedFrom: null }));
  applyFamilyCandidates(candidates);
}

const names = () => familyState.edits.map((e) => [e.face_id, e.family_name, e.style_name]);
const groupIds = () => familyState.groups.map((g) => [g.id, g.faceIds, g.confidence]);
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  storage.useStorageForTests(undefined);
  resetFamily();
  resetStoresForTests();
  rightsConfirmation.confirmed = true;
  for (const fn of Object.values(native)) fn.mockReset();
  native.familyPlan.mockResolvedValue(plan());
  native.installedFonts.mockResolvedValue({ status: 'complete', fonts: [] });
  native.cancel.mockResolvedValue(true);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('default names', () => {
  it.each([
    ['SemiBoldItalic', ['SemiBold', 'Italic']],
    ['Acme-Extra Light.otf', ['Acme', 'ExtraLight']],
    ['Acme_Semi  Bold', ['Acme', 'Semi', 'Bold']],
    ['Acme Sans 2.0', ['Acme', 'Sans', '2']],
    ['..', []]
  ])('nameWords(%j)', (text, words) => {
    expect(nameWords(text)).toEqual(words);
  });

  it.each([
    ['Bold from name 17 with the italic hint', { name_17: 'Bold', slope_hint: 'italic' }, 'Acme', 'Bold Italic'],
    ['Regular with a condensed light full name', { name_17: 'Regular', name_4: 'Acme Sans Condensed Light' }, 'Acme Sans', 'Condensed Light'],
    ['no usable word and the oblique hint', { name_2: 'Regular', slope_hint: 'oblique', path: '/f/x.otf' }, 'Acme', 'Regular Oblique'],
    ['a name that already says italic', { name_2: 'Light Italic', slope_hint: 'italic' }, 'Acme', 'Light Italic'],
    ['CamelCase file name', { name_2: null, path: '/f/Acme-SemiBoldItalic.otf', slope_hint: 'italic' }, 'Acme', 'SemiBold Italic'],
    ['style words of the family are skipped', { name_2: 'regular', name_4: 'Acme Display Bold' }, 'Acme Display', 'Bold'],
    ['only Regular found keeps name 2', { name_2: 'regular', name_4: 'Acme Regular' }, 'Acme', 'regular'],
    ['nothing at all', { name_2: null, path: '/f/x.otf' }, 'Acme', 'Regular']
  ])('%s', (_, extra, family, expected) => {
    expect(defaultStyleName(face('a', extra as Partial<FamilyFaceFacts>), candidate('c', ['a'], { suggested_family: family }))).toBe(expected);
  });

  it('leaves the release markers out of style words and takes the own family name for marked faces', () => {
    const marked = face('a', { name_2: 'Regular', name_16: 'Acme Beta', name_4: 'Acme Beta Text Bold' });
    load([marked, face('b')], [
      candidate('c', ['a', 'b'], { release_markers: [{ face_id: 'a', field: 'name_4', marker: 'Text' }] })
    ]);
    expect(names()).toEqual([
      ['a', 'Acme Beta', 'Bold'],
      ['b', 'Acme', 'Regular']
    ]);
  });
});

describe('group names', () => {
  it.each([
    ['the shared family', 'Acme', 'Acme Sans', 'Acme'],
    ['control characters', '.\x7f', 'Acme Sans', 'Acme Sans'],
    ['blanks typed over an unreadable suggestion', '  ', '\x7f', 'Mixed family names'],
    ['mixed names', null, 'Acme Sans', 'Acme Sans']
  ])('%s', (_, common, suggested, shown) => {
    const b = face('b', { name_1: 'Other' });
    load([face('a'), b], [candidate('c', ['a', 'b'], { suggested_family: suggested })]);
    if (common !== null) setGroupFamilyName('c', common);
    else setFaceName('b', 'family_name', 'Other');
    expect(displayName(familyState.groups[0])).toBe(shown);
  });
});

describe('release markers', () => {
  it.each([
    ['Acme Beta', ['beta'], 'Acme'],
    ['Acme-BETA_Sans', ['Beta'], 'Acme Sans'],
    ['Betamax Beta Beta', ['Beta'], 'Betamax'],
    ['Acme v1.2 Trial', ['v1.2', 'Trial'], 'Acme'],
    ['Acme_Sans', [], 'Acme Sans'],
    ['Acme (Beta)', ['Beta'], 'Acme (Beta)']
  ])('stripMarkers(%j, %j)', (text, markers, expected) => {
    expect(stripMarkers(text, markers)).toBe(expected);
  });

  it('removes, undoes exactly and keeps, without a re-plan for keeping', async () => {
    load([face('a', { name_16: 'Acme DEMO', name_17: 'Bold DEMO' }), face('b')], [
      candidate('c', ['a', 'b'], {
        release_markers: [
          { face_id: 'a', field: 'name_16', marker: 'DEMO' },
          { face_id: 'a', field: 'name_17', marker: 'DEMO' }
        ]
      })
    ]);
    expect(proposeMarkerRemoval('a')).toEqual({ face_id: 'a', family_name: 'Acme', style_name: 'Bold' });
    expect(proposeMarkerRemoval('b')).toBeNull();
    applyMarkerRemoval('a');
    expect(names()[0]).toEqual(['a', 'Acme', 'Bold']);
    expect(familyState.markerDecisions.a.status).toBe('applied');
    expect(proposeMarkerRemoval('a')).toBeNull();
    undoMarkerRemoval('a');
    expect(names()[0]).toEqual(['a', 'Acme DEMO', 'Bold DEMO']);
    expect(familyState.markerDecisions.a).toEqual({ status: 'kept', before: null });
    await vi.advanceTimersByTimeAsync(200);
    expect(native.familyPlan).toHaveBeenCalledTimes(1);

    delete familyState.markerDecisions.a;
    keepMarker('a');
    await vi.advanceTimersByTimeAsync(200);
    expect(native.familyPlan).toHaveBeenCalledTimes(1);
    expect(proposeMarkerRemoval('a')).toBeNull();
  });
});

describe('adding files', () => {
  it('inspects each new font alone and in order, lists refusals, detects, plans and scans once', async () => {
    let inFlight = 0;
    const calls: string[] = [];
    native.familyInspect.mockImplementation(async (path: string) => {
      expect(inFlight).toBe(0);
      inFlight += 1;
      calls.push(path);
      await Promise.resolve();
      inFlight -= 1;
      if (path === '/x/in/b.otf') return [face('b', { path }), face('extra')];
      if (path === '/d/c.otf') return [];
      if (path === '/d/d.otf') throw { code: 'family_unsupported_format', params: { format: 'pfb' } };
      return [face('a', { path })];
    });
    native.resolve.mockResolvedValue({
      fonts: ['/d/a.otf', '/x/in/b.otf', '/d/c.otf', '/d/d.otf'],
      extracted: ['/x', '/x/in'],
      refused: [{ path: '/d/bad.zip', error: { code: 'archive_unreadable', params: { detail: 'io', path: '/d/bad.zip' } } }]
    });
    native.familyDetect.mockResolvedValue([candidate('c1', ['a', 'b'])]);
    await addFamilyPaths(['/d', '/x.zip']);

    expect(calls).toEqual(['/d/a.otf', '/x/in/b.otf', '/d/c.otf', '/d/d.otf']);
    expect(familyState.files.map((e) => [e.path, e.status, e.extractedFrom])).toEqual([
      ['/d/a.otf', 'ready', null],
      ['/x/in/b.otf', 'ready', '/x'],
      ['/d/c.otf', 'failed', null],
      ['/d/d.otf', 'failed', null],
      ['/d/bad.zip', 'failed', null]
    ]);
    expect(familyState.files.slice(2).map((e) => e.inspected)).toEqual([
      { path: '/d/c.otf', error: 'unreadable_payload', params: {} },
      { path: '/d/d.otf', error: 'family_unsupported_format', params: { format: 'pfb' } },
      { path: '/d/bad.zip', error: 'archive_unreadable', params: { path: '/d/bad.zip' } }
    ]);
    expect(native.familyDetect).toHaveBeenCalledWith([face('a', { path: '/d/a.otf' }), face('b', { path: '/x/in/b.otf' })]);
    expect(groupIds()).toEqual([['c1', ['a', 'b'], 'strong']]);
    await flush();
    expect(native.familyPlan.mock.calls[0][0].installed_scan).toBeNull();
    expect(native.installedFonts).toHaveBeenCalledTimes(1);
    expect(familyState.installedScan).toEqual({ status: 'complete', fonts: [] });
    expect(native.familyPlan).toHaveBeenCalledTimes(2);
    expect(native.familyPlan.mock.calls[1][0].installed_scan).toEqual({ status: 'complete', fonts: [] });
    expect([familyState.adding, familyState.phase, familyState.currentPath]).toEqual([false, 'idle', null]);

    // A later add with a new font detects everything again but does not scan again.
    setGroupConfirmed(familyState.groups[0], true);
    native.resolve.mockResolvedValue({ fonts: ['/d/a.otf', '/d/e.otf'], extracted: [], refused: [] });
    native.familyInspect.mockImplementation(async (path: string) => [face('e', { path })]);
    native.familyDetect.mockResolvedValue([candidate('c2', ['a', 'b', 'e'])]);
    await addFamilyPaths(['/d']);
    await flush();
    expect(native.familyInspect).toHaveBeenLastCalledWith('/d/e.otf');
    expect(native.installedFonts).toHaveBeenCalledTimes(1);
    expect(Object.keys(familyGroupConfirmations)).toEqual([]);
  });

  it('adds nothing for known paths, and only refusals without detection', async () => {
    load([face('a')], [candidate('c1', ['a'])]);
    setGroupConfirmed(familyState.groups[0], true);
    native.resolve.mockResolvedValue({
      fonts: ['/f/a.otf'],
      extracted: [],
      refused: [
        { path: '/f/a.otf', error: { code: 'x', params: {} } },
        { path: '/d/n.txt', error: { code: 'not_a_font', params: {} } }
      ]
    });
    await addFamilyPaths(['/d']);
    await addFamilyPaths(['/d']);
    expect(familyState.files.map((e) => [e.path, e.status])).toEqual([
      ['/f/a.otf', 'ready'],
      ['/d/n.txt', 'failed']
    ]);
    expect(native.familyInspect).not.toHaveBeenCalled();
    expect(native.familyDetect).not.toHaveBeenCalled();
    expect(native.familyPlan).not.toHaveBeenCalled();
    expect(isConfirmed(familyState.groups[0])).toBe(true);
  });

  it('keeps groups when detection fails and shows resolve failures', async () => {
    load([face('a')], [candidate('c1', ['a'])]);
    native.resolve.mockResolvedValueOnce({ fonts: ['/f/b.otf'], extracted: [], refused: [] });
    native.familyInspect.mockResolvedValueOnce([face('b')]);
    native.familyDetect.mockRejectedValueOnce({ code: 'engine_request_limit', params: { bytes: 67108864 } });
    await addFamilyPaths(['/f/b.otf']);
    expect(familyState.dropError).toEqual({ code: 'engine_request_limit', params: { bytes: 67108864 } });
    expect(groupIds()).toEqual([['c1', ['a'], 'strong']]);
    expect(native.familyPlan).not.toHaveBeenCalled();

    native.resolve.mockRejectedValueOnce('drop worker gone');
    await addFamilyPaths(['/g']);
    expect(familyState.dropError).toEqual({ code: 'sidecar_unavailable', params: {} });
    expect(familyState.files).toHaveLength(2);
  });

  it('re-detection replaces manual groups, keeps edits of named faces and all marker decisions', () => {
    load([face('a'), face('b'), face('c')], [candidate('c1', ['a', 'b', 'c'])]);
    separateFace('b');
    setFaceName('a', 'style_name', 'Mine');
    familyState.markerDecisions.c = { status: 'kept', before: null };
    familyState.selectedFaceId = 'c';
    applyFamilyCandidates([candidate('c2', ['a', 'b'])]);
    expect(groupIds()).toEqual([['c2', ['a', 'b'], 'strong']]);
    expect(names()).toEqual([
      ['a', 'Acme', 'Mine'],
      ['b', 'Acme', 'Regular']
    ]);
    expect(Object.keys(familyState.markerDecisions)).toEqual(['c']);
    expect(familyState.selectedFaceId).toBeNull();
    // The face no candidate names is still part of the session.
    void planFamilyNow();
    expect(native.familyPlan.mock.calls[0][0].faces.map((f: FamilyFaceFacts) => f.face_id)).toEqual(['a', 'b', 'c']);
  });
});

describe('planning', () => {
  it('sends one plan per pause and keeps only the newest answer', async () => {
    load([face('a'), face('b')], [candidate('c1', ['a', 'b'])]);
    setGroupFamilyName('c1', 'A');
    await vi.advanceTimersByTimeAsync(100);
    setGroupFamilyName('c1', 'Ac');
    await vi.advanceTimersByTimeAsync(100);
    expect(native.familyPlan).not.toHaveBeenCalled();
    let answer!: (plan: FamilyPlan) => void;
    native.familyPlan.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    await vi.advanceTimersByTimeAsync(20);
    expect(native.familyPlan).toHaveBeenCalledTimes(1);
    expect(native.familyPlan.mock.calls[0][0].edits.map((e: { family_name: string }) => e.family_name)).toEqual(['Ac', 'Ac']);
    expect(familyState.phase).toBe('planning');

    // A newer plan supersedes the one on its way.
    native.familyPlan.mockResolvedValueOnce(plan({ valid: false }));
    await planFamilyNow();
    answer(plan({ installed_scan_status: 'stale' }));
    await flush();
    expect(familyState.plan?.valid).toBe(false);
    expect(familyState.phase).toBe('idle');

    native.familyPlan.mockRejectedValueOnce({ code: 'engine_failed', params: { stderr: 'x' } });
    await planFamilyNow();
    expect(familyState.planError).toEqual({ code: 'engine_failed', params: { stderr: 'x' } });
    expect(familyState.plan?.valid).toBe(false);
  });

  it('marks a plan stale when a scan lands during it and re-plans once the report view closes', async () => {
    load([face('a')], [candidate('c1', ['a'])]);
    let answer!: (plan: FamilyPlan) => void;
    native.familyPlan.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const first = planFamilyNow();
    familyState.phase = 'done';
    await refreshInstalledScan();
    answer(plan());
    await first;
    expect(familyState.planStale).toBe(true);
    expect(native.familyPlan).toHaveBeenCalledTimes(1);

    familyState.phase = 'done';
    returnFromReport('family');
    await flush();
    expect(native.familyPlan).toHaveBeenCalledTimes(2);
    expect(familyState.planStale).toBe(false);

    native.installedFonts.mockRejectedValueOnce({ code: 'engine_failed', params: { stderr: '' } });
    await refreshInstalledScan();
    expect(familyState.scanError?.code).toBe('engine_failed');
    expect(familyState.scanInProgress).toBe(false);
  });

  it('drops the plan without good faces and forgets everything but the folder on clear', async () => {
    load([face('a')], [candidate('c1', ['a'])]);
    familyState.plan = plan();
    familyState.outputDir = '/out';
    familyState.outputMode = 'custom';
    removeFaces(new Set(['a']));
    await vi.advanceTimersByTimeAsync(120);
    expect(native.familyPlan).not.toHaveBeenCalled();
    expect([familyState.plan, familyState.groups.length]).toEqual([null, 0]);

    load([face('b')], [candidate('c1', ['b'])]);
    setFaceName('b', 'style_name', 'X');
    resetFamily();
    await vi.advanceTimersByTimeAsync(200);
    expect(native.familyPlan).not.toHaveBeenCalled();
    expect([familyState.files, familyState.outputDir, familyState.outputMode]).toEqual([[], '/out', 'custom']);
  });
});

describe('grouping', () => {
  const three = () =>
    load(
      [face('a'), face('b', { name_1: 'Beta' }), face('c', { name_1: 'Gamma' })],
      [
        candidate('c1', ['a'], { suggested_family: 'Acme' }),
        candidate('c2', ['b'], { suggested_family: 'Beta', evidence: [{ left_id: 'b', right_id: 'x' } as never] }),
        candidate('c3', ['c'], { suggested_family: 'Gamma' })
      ]
    );

  it('combines ticked groups into a new manual group last, undoes it, and counts on after a clear', async () => {
    three();
    familyState.groups[0].selected = true;
    familyState.groups[1].selected = true;
    setGroupConfirmed(familyState.groups[2], true);
    combineSelectedGroups('  ');
    expect(familyState.groups).toHaveLength(3);
    combineSelectedGroups('');
    const id = familyState.groups[1].id;
    expect(id).toMatch(/^manual-\d+$/);
    expect(groupIds()).toEqual([
      ['c3', ['c'], 'strong'],
      [id, ['a', 'b'], 'manual']
    ]);
    expect(familyState.groups[1].evidence).toHaveLength(1);
    expect(names()).toEqual([
      ['a', 'Acme', 'Regular'],
      ['b', 'Acme', 'Regular'],
      ['c', 'Gamma', 'Regular']
    ]);
    expect(familyState.mergeUndo).toMatchObject({ count: 2, familyName: 'Acme' });
    expect(Object.keys(familyGroupConfirmations)).toEqual([]);

    undoCombine();
    expect(groupIds().map((g) => g[0])).toEqual(['c1', 'c2', 'c3']);
    expect(familyState.groups.map((g) => g.selected)).toEqual([true, true, false]);
    expect(names()[1]).toEqual(['b', 'Beta', 'Regular']);
    expect(familyState.mergeUndo).toBeNull();

    combineSelectedGroups('Family');
    expect(familyState.mergeUndo?.familyName).toBe('Family');
    setFaceName('a', 'style_name', 'Bold');
    expect(familyState.mergeUndo).toBeNull();

    resetFamily();
    three();
    familyState.groups[0].selected = true;
    familyState.groups[2].selected = true;
    combineSelectedGroups('');
    const next = familyState.groups[1].id;
    expect(Number(next.slice(7))).toBeGreaterThan(Number(id.slice(7)));
  });

  it('separates a face with its markers and moves faces between groups', () => {
    load(
      [face('a'), face('b', { name_16: 'Beta X' }), face('c', { name_1: 'Other' }), face('d', { name_1: 'Delta' })],
      [
        candidate('c1', ['a', 'b'], {
          evidence: [{ left_id: 'a', right_id: 'b' } as never],
          release_markers: [{ face_id: 'b', field: 'name_16', marker: 'X' }]
        }),
        candidate('c2', ['c', 'd'], { suggested_family: 'Mixed' })
      ]
    );
    setFaceName('c', 'family_name', 'Other');
    setFaceName('d', 'family_name', 'Delta');
    separateFace('b');
    const single = familyState.groups[2];
    expect([single.faceIds, single.suggestedFamily, single.releaseMarkers.length]).toEqual([['b'], 'Beta X', 1]);
    expect([familyState.groups[0].confidence, familyState.groups[0].evidence.length, familyState.groups[0].releaseMarkers]).toEqual([
      'manual',
      1,
      []
    ]);
    separateFace('b');
    expect(familyState.groups).toHaveLength(3);

    // Into a group with mixed names the face keeps its own; into a named group it takes the name.
    moveFace('a', 'c2');
    expect(names().find((n) => n[0] === 'a')?.[1]).toBe('Acme');
    expect(familyState.groups.map((g) => g.id)).toEqual(['c2', single.id]);
    moveFace('c', single.id);
    expect(names().find((n) => n[0] === 'c')?.[1]).toBe('Beta X');
    expect(familyState.groups.map((g) => [g.faceIds, g.confidence])).toEqual([
      [['d', 'a'], 'manual'],
      [['b', 'c'], 'manual']
    ]);
  });

  it('keeps one format of a group and removes the others with everything they carried', () => {
    load(
      [face('a'), face('b', { source_format: 'woff2', path: '/f/b.woff2' }), face('c', { source_format: 'ttf' })],
      [candidate('c1', ['a', 'b', 'ghost'], { release_markers: [{ face_id: 'b', field: 'name_1', marker: 'M' }] }), candidate('c2', ['c'])]
    );
    familyState.markerDecisions.b = { status: 'kept', before: null };
    familyState.selectedFaceId = 'b';
    keepFormat('c1', 'ttf');
    expect(familyState.files).toHaveLength(3);
    keepFormat('c1', 'otf');
    expect(familyState.files.map((e) => e.path)).toEqual(['/f/a.otf', '/f/c.otf']);
    expect(groupIds()).toEqual([
      ['c1', ['a'], 'strong'],
      ['c2', ['c'], 'strong']
    ]);
    expect([familyState.groups[0].releaseMarkers, familyState.markerDecisions, familyState.selectedFaceId]).toEqual([[], {}, null]);
  });

  it('un-confirms a group whose membership changes', () => {
    load([face('a'), face('b'), face('c')], [candidate('c1', ['b', 'a']), candidate('c2', ['c'])]);
    setGroupConfirmed(familyState.groups[0], true);
    expect(familyGroupConfirmations.c1).toBe('["a","b"]');
    familyState.groups[0].faceIds.push('c');
    expect(isConfirmed(familyState.groups[0])).toBe(false);
    familyState.groups[0].faceIds.pop();
    expect(isConfirmed(familyState.groups[0])).toBe(true);
    setGroupConfirmed(familyState.groups[0], false);
    expect(familyGroupConfirmations).toEqual({});
  });
});

describe('writing', () => {
  async function ready() {
    load([face('a'), face('b'), face('c')], [candidate('c1', ['a', 'b', 'c'])]);
    familyState.files.push({ path: '/d/bad.otf', inspected: { path: '/d/bad.otf', error: 'x', params: {} }, status: 'failed', extractedFrom: null });
    familyState.outputDir = '/out';
    familyState.plan = plan();
    viewState.mode = 'advanced';
  }
  const event = (kind: 'progress' | 'finished', fields: Record<string, unknown>, run = 'run-1') =>
    familyRouter.dispatch({ kind, event: { run_id: run, ...fields } });

  it('needs a confirmed family in Basic mode and a valid fresh plan', async () => {
    await ready();
    viewState.mode = 'basic';
    expect(canWrite()).toBe(false);
    setGroupConfirmed(familyState.groups[0], true);
    expect(canWrite()).toBe(true);
    for (const change of [
      () => (familyState.outputDir = ''),
      () => (familyState.phase = 'planning'),
      () => (familyState.plan = plan({ valid: false })),
      () => (familyState.adding = true)
    ]) {
      const saved = { ...familyState, plan: familyState.plan };
      change();
      expect(canWrite()).toBe(false);
      Object.assign(familyState, { outputDir: saved.outputDir, phase: saved.phase, plan: saved.plan, adding: saved.adding });
    }

    native.familyPlan.mockResolvedValueOnce(plan({ valid: false }));
    await writeFamily();
    expect(native.familyWrite).not.toHaveBeenCalled();
    expect([familyState.starting, familyState.phase, familyState.startError]).toEqual([false, 'idle', null]);
  });

  it('waits for the rights confirmation and then writes the session', async () => {
    await ready();
    rightsConfirmation.confirmed = false;
    native.familyWrite.mockResolvedValue('run-1');
    await writeFamily(null);
    expect(native.familyWrite).not.toHaveBeenCalled();
    expect(rightsConfirmation.pending).not.toBeNull();
    rightsConfirmation.confirmed = true;
    rightsConfirmation.pending?.();
    await flush();
    expect(native.familyWrite).toHaveBeenCalledWith({
      session: { faces: [face('a'), face('b'), face('c')], edits: familyState.edits, installed_scan: null },
      out_dir: '/out',
      report: '/out/family-report.json'
    });
    expect(familyState.runId).toBe('run-1');
  });

  it('writes once the rights are confirmed even if the installed-font scan replans meanwhile', async () => {
    await ready();
    rightsConfirmation.confirmed = false;
    native.familyWrite.mockResolvedValue('run-1');
    await writeFamily(null);
    let answerStalePlan!: (value: FamilyPlan) => void;
    native.familyPlan.mockImplementationOnce(() => new Promise((resolve) => (answerStalePlan = resolve)));
    const scan = refreshInstalledScan();
    await flush();
    expect([familyState.phase, canWrite()]).toEqual(['planning', false]);
    confirmRights();
    await flush();
    expect(native.familyWrite).toHaveBeenCalledTimes(1);
    expect(native.familyWrite.mock.calls[0][0].session.installed_scan).toEqual({ status: 'complete', fonts: [] });
    answerStalePlan(plan({ valid: false }));
    await scan;
    expect([familyState.runId, familyState.phase, familyState.plan?.valid]).toEqual(['run-1', 'writing', true]);
  });

  it('takes no drop while the rights dialog is open, so Continue writes the faces it was asked for', async () => {
    await ready();
    rightsConfirmation.confirmed = false;
    native.familyWrite.mockResolvedValue('run-1');
    await writeFamily(null);
    native.resolve.mockReturnValueOnce(new Promise(() => {}));
    void addFamilyPaths(['/d/late.otf']);
    confirmRights();
    await flush();
    expect(native.familyWrite).toHaveBeenCalledTimes(1);
    expect([native.resolve.mock.calls.length, familyState.files.length]).toEqual([0, 4]);
  });

  it('replays events that come before the run id, follows them to the report and keeps it after finishing', async () => {
    await ready();
    native.familyWrite.mockImplementation(async () => {
      event('progress', { event: 'read', index: 0, total: 3, path: '/f/a.otf', status: 'ok' });
      event('progress', { event: 'read', index: 1, total: 3, path: '/f/b.otf', status: 'error' }, 'run-0');
      return 'run-1';
    });
    await writeFamily();
    expect([familyState.runId, familyState.phase, familyState.currentPath]).toEqual(['run-1', 'writing', '/f/a.otf']);
    expect(familyState.files.map((e) => e.status)).toEqual(['writing', 'writing', 'writing', 'failed']);
    event('progress', { event: 'planned', total: 3, errors: 0 });
    expect([familyState.writeStage, familyState.progress]).toEqual(['write', { index: 0, total: 3 }]);
    event('progress', { event: 'written', index: 1, total: 3, path: '/f/a.otf', output: '/out/a.otf', status: 'ok' });
    event('progress', { event: 'written', index: 2, total: 3, path: '/f/b.otf', output: null, status: 'error' });
    event('progress', { event: 'done', report: '/out/family-report.json', written: 1, failed: 1 });
    event('finished', { code: 0, stderr: '', cancelled: false });
    event('finished', { code: 1, stderr: 'late', cancelled: false }, 'run-2');
    expect(familyState.files.map((e) => e.status)).toEqual(['done', 'failed', 'ready', 'failed']);
    expect([familyState.phase, familyState.reportPath, familyState.result, familyState.crash, familyState.runId]).toEqual([
      'done',
      '/out/family-report.json',
      { written: 1, failed: 1 },
      null,
      null
    ]);
    expect(readRecentReports()[0]).toBe('/out/family-report.json');
  });

  it.each([
    ['cancelled after one read failure', [{ event: 'read', index: 0, total: 3, path: '/f/a.otf', status: 'error' }], true, { written: 0, failed: 1, skipped: 2 }, null],
    ['cancelled with a written face counted once', [
      { event: 'read', index: 0, total: 3, path: '/f/a.otf', status: 'error' },
      { event: 'written', index: 1, total: 3, path: '/f/a.otf', output: null, status: 'error' },
      { event: 'written', index: 2, total: 3, path: '/f/b.otf', output: '/out/b.otf', status: 'ok' }
    ], true, { written: 1, failed: 1, skipped: 1 }, null],
    ['crashed', [], false, null, { stderr: 'boom' }],
    ['reported a report failure', [{ event: 'report_failed', code: 'report_write_failed', params: { path: '/out' } }], false, null, null]
  ])('a run that %s', async (_, events, cancel, summary, crash) => {
    await ready();
    native.familyWrite.mockResolvedValue('run-1');
    await writeFamily();
    for (const fields of events) event('progress', fields);
    if (cancel) cancelFamilyWrite();
    event('finished', { code: 1, stderr: 'boom', cancelled: false });
    expect([familyState.cancelSummary, familyState.crash, familyState.phase, familyState.runId]).toEqual([summary, crash, 'idle', null]);
    if (cancel) expect(native.cancel).toHaveBeenCalledWith('run-1');
    expect(familyState.files.filter((e) => e.status === 'writing')).toEqual([]);
  });

  it('shows a failed start and puts the faces back', async () => {
    await ready();
    native.familyWrite.mockImplementation(async () => {
      event('progress', { event: 'read', index: 0, total: 3, path: '/f/a.otf', status: 'error' });
      throw { code: 'engine_request_limit', params: { bytes: 1 } };
    });
    await writeFamily();
    expect([familyState.startError, familyState.runId, familyState.phase, familyState.starting]).toEqual([
      { code: 'engine_request_limit', params: { bytes: 1 } },
      null,
      'idle',
      false
    ]);
    expect(familyState.files.map((e) => e.status)).toEqual(['ready', 'ready', 'ready', 'failed']);
    expect(familyState.runCounts.failed).toBe(0);
  });
});
