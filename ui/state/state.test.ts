import { beforeEach, describe, expect, it } from 'vitest';
import * as storage from './storage';
import {
  anyWorkflowBusy,
  appState,
  chooseMode,
  chooseTab,
  confirmRights,
  convertState,
  dismissRightsConfirmation,
  effectiveConvertOptions,
  familyState,
  loadRightsConfirmation,
  loadViewPreferences,
  openReport,
  reportKind,
  requestRightsConfirmation,
  resetStoresForTests,
  returnFromReport,
  rightsConfirmation,
  subsetState,
  transferState,
  viewState
} from './stores.svelte';

class MemoryStorage implements Storage {
  map = new Map<string, string>();
  failWrites = false;
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.map.set(key, value);
  }
}

const throwing = {
  getItem() {
    throw new Error('SecurityError');
  },
  setItem() {
    throw new Error('SecurityError');
  }
} as unknown as Storage;

let memory: MemoryStorage;
beforeEach(() => {
  memory = new MemoryStorage();
  storage.useStorageForTests(memory);
  resetStoresForTests();
});

describe('report history', () => {
  it('moves a repeated path to the front and keeps 20 entries', () => {
    for (let i = 1; i <= 21; i++) storage.recordRecentReport(`/r/${i}.json`);
    storage.recordRecentReport('/r/5.json');
    const history = storage.readRecentReports();
    expect(history).toHaveLength(20);
    expect(history[0]).toBe('/r/5.json');
    expect(history[1]).toBe('/r/21.json');
    expect(history).not.toContain('/r/1.json');
    expect(history.filter((p) => p === '/r/5.json')).toHaveLength(1);
  });

  it.each([
    ['["/a.json", 3, null, "/b.json"]', ['/a.json', '/b.json']],
    ['{"0": "/a.json"}', []],
    ['not json', []],
    ['"/a.json"', []]
  ])('reads %s', (stored, expected) => {
    memory.setItem(storage.RECENT_REPORTS_KEY, stored);
    expect(storage.readRecentReports()).toEqual(expected);
  });

  it('survives storage that throws', () => {
    storage.useStorageForTests(throwing);
    expect(storage.readRecentReports()).toEqual([]);
    expect(() => storage.recordRecentReport('/a.json')).not.toThrow();
    storage.useStorageForTests(null);
    expect(storage.readRecentReports()).toEqual([]);
  });
});

describe('view preferences', () => {
  it.each([
    ['{"mode":"advanced","layout":"grid"}', { mode: 'advanced', layout: 'tiles' }],
    ['{"mode":"expert","layout":"list"}', { mode: 'basic', layout: 'list' }],
    ['[1,2]', { mode: 'basic', layout: 'tiles' }],
    ['{', { mode: 'basic', layout: 'tiles' }]
  ])('loads %s', (stored, expected) => {
    memory.setItem(storage.VIEW_KEY, stored);
    loadViewPreferences();
    expect({ ...viewState }).toEqual(expected);
  });

  it('Basic on the Transfer tab goes to Convert; choosing Transfer does not store Advanced', () => {
    chooseMode('basic');
    chooseTab('transfer');
    expect(viewState.mode).toBe('advanced');
    expect(JSON.parse(memory.getItem(storage.VIEW_KEY)!)).toEqual({ mode: 'basic', layout: 'tiles' });
    chooseMode('basic');
    expect(appState.activeTab).toBe('convert');
    chooseMode('advanced');
    expect(appState.activeTab).toBe('convert');
    expect(JSON.parse(memory.getItem(storage.VIEW_KEY)!)).toEqual({ mode: 'advanced', layout: 'tiles' });
  });

  it('effective convert options are all off in Basic mode', () => {
    convertState.options.compressKerning = true;
    expect(effectiveConvertOptions()).toEqual({ compressKerning: false, relinkFamily: false, legacyKern: false, subset: null });
    viewState.mode = 'advanced';
    expect(effectiveConvertOptions()).toEqual({ compressKerning: true, relinkFamily: true, legacyKern: false, subset: null });
  });
});

describe('rights confirmation', () => {
  it.each([
    ['{"version":1}', true],
    ['{"version":1,"confirmed_at":"2025-01-01T00:00:00.000Z"}', true],
    ['{"version":"1"}', false],
    ['{"version":2}', false],
    ['null', false]
  ])('stored %s counts as %s', (stored, confirmed) => {
    memory.setItem(storage.RIGHTS_KEY, stored);
    loadRightsConfirmation();
    expect(rightsConfirmation.confirmed).toBe(confirmed);
  });

  it('holds the write until confirmed, then stores and runs it once', () => {
    const runs: string[] = [];
    const write = () => {
      if (requestRightsConfirmation(write, null)) runs.push('written');
    };
    write();
    expect(runs).toEqual([]);
    expect(rightsConfirmation.pending).toBe(write);
    confirmRights(new Date(Date.UTC(2025, 2, 5, 9, 7, 1, 20)));
    expect(runs).toEqual(['written']);
    expect(rightsConfirmation.pending).toBeNull();
    expect(JSON.parse(memory.getItem(storage.RIGHTS_KEY)!)).toEqual({ version: 1, confirmed_at: '2025-03-05T09:07:01.020Z' });
    write();
    expect(runs).toEqual(['written', 'written']);
  });

  it('dismissing drops the write; a failed store still confirms for the page', () => {
    let ran = false;
    requestRightsConfirmation(() => (ran = true), null);
    dismissRightsConfirmation();
    expect(rightsConfirmation.pending).toBeNull();
    expect(ran).toBe(false);
    memory.failWrites = true;
    requestRightsConfirmation(() => (ran = true), null);
    confirmRights();
    expect(ran).toBe(true);
    expect(rightsConfirmation.confirmed).toBe(true);
    expect(memory.getItem(storage.RIGHTS_KEY)).toBeNull();
  });
});

describe('reports', () => {
  it.each([
    [{ version: 3, operation: 'transfer' }, 'transfer'],
    [{ version: 2, operation: 'family_repair' }, 'family'],
    [{ version: 2, operation: 'convert' }, 'convert'],
    [{ version: 1, operation: 'subset' }, 'subset'],
    [{ version: '3', operation: 'transfer' }, 'convert'],
    [null, 'convert']
  ])('kind of %j is %s', (report, kind) => {
    expect(reportKind(report)).toBe(kind);
  });

  it('opening from the history and returning puts a done phase back to idle', () => {
    openReport('/out/family-report.json', { version: 2, operation: 'family_repair' });
    expect(appState.activeTab).toBe('family');
    expect(appState.reportOrigin).toBe('family');
    expect(convertState.viewReportPath).toBe('/out/family-report.json');
    familyState.phase = 'done';
    familyState.reportPath = '/out/family-report.json';
    returnFromReport('family');
    expect(convertState.viewReportPath).toBeNull();
    expect(familyState.phase).toBe('idle');
    expect(familyState.reportPath).toBe('/out/family-report.json');
  });
});

describe('busy rules', () => {
  it.each([
    ['convertState.adding', () => (convertState.adding = true), true],
    ['convertState.runId', () => (convertState.runId = 'run-1'), true],
    ['familyState.starting', () => (familyState.starting = true), true],
    ['familyState.runId', () => (familyState.runId = 'family-run-2'), true],
    ['transferState.starting', () => (transferState.starting = true), true],
    ['transferState.runId', () => (transferState.runId = 'transfer-run-3'), true],
    ['familyState.scanInProgress', () => (familyState.scanInProgress = true), false],
    ['subsetState.writing', () => (subsetState.writing = true), false]
  ])('%s makes the workflows busy: %s', (_label, change, busy) => {
    change();
    expect(anyWorkflowBusy()).toBe(busy);
  });
});
