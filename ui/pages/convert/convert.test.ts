// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  resolve: vi.fn(),
  inspect: vi.fn(),
  convert: vi.fn(),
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

import { convertRouter } from '../../state/runs';
import * as storage from '../../state/storage';
import { confirmRights, convertState, readRecentReports, resetStoresForTests, rightsConfirmation, viewState } from '../../state/stores.svelte';
import { addPaths, cancelRun, chooseTarget, clearFiles, convertRequest, startConvert, tierCounts } from './convert';
import { shortPath } from '../shared';

const font = (path: string, tiers: Record<string, string>, extra = {}) => ({
  path,
  format: 'otf',
  glyph_count: 10,
  kerning_pairs: 0,
  family: 'F',
  tiers,
  ...extra
});
const repackOtf = { otf: 'repack', ttf: 'redraw', woff: 'repack', woff2: 'repack' };

const event = (kind: 'progress' | 'finished', fields: Record<string, unknown>) =>
  convertRouter.dispatch({ kind, event: { run_id: 'run-1', ...fields } });

beforeEach(() => {
  localStorage.clear();
  storage.useStorageForTests(undefined);
  resetStoresForTests();
  rightsConfirmation.confirmed = true;
  for (const fn of Object.values(native)) fn.mockReset();
  native.cancel.mockResolvedValue(true);
});

describe('adding fonts', () => {
  it('adds new fonts and refusals once, with archive folders, and applies the inspection by path', async () => {
    native.resolve.mockResolvedValueOnce({ fonts: ['/d/a.otf'], extracted: [], refused: [] });
    native.inspect.mockResolvedValueOnce([font('/d/a.otf', repackOtf)]);
    await addPaths(['/d']);
    native.resolve.mockResolvedValueOnce({
      fonts: ['/d/a.otf', '/tmp/x/in/b.ttf', '/d/c.ttf'],
      extracted: ['/tmp/x', '/tmp/x/in'],
      refused: [{ path: '/d/bad.zip', error: { code: 'archive_unreadable', params: { detail: 'io', path: '/d/bad.zip' } } }]
    });
    native.inspect.mockResolvedValueOnce([
      { path: '/d/c.ttf', error: 'corrupt_table', params: { table: 'head' } },
      font('/tmp/x/in/b.ttf', repackOtf),
      font('/elsewhere.otf', repackOtf)
    ]);
    await addPaths(['/d', '/d/bad.zip']);

    expect(native.inspect).toHaveBeenLastCalledWith(['/tmp/x/in/b.ttf', '/d/c.ttf']);
    expect(convertState.files.map((r) => [r.path, r.status, r.engineInput, r.extractedFrom])).toEqual([
      ['/d/a.otf', 'ready', true, null],
      ['/tmp/x/in/b.ttf', 'ready', true, '/tmp/x'],
      ['/d/c.ttf', 'failed', true, null],
      ['/d/bad.zip', 'failed', false, null]
    ]);
    expect(convertState.files[3].inspected).toEqual({ path: '/d/bad.zip', error: 'archive_unreadable', params: { path: '/d/bad.zip' } });
    expect(convertState.adding).toBe(false);
    expect(convertState.phase).toBe('idle');
  });

  it('marks every new row failed when the inspection fails, and keeps the list when resolve fails', async () => {
    native.resolve.mockResolvedValueOnce({ fonts: ['/a.otf', '/b.otf'], extracted: [], refused: [] });
    native.inspect.mockRejectedValueOnce({ code: 'engine_failed', params: { reason: 'x' } });
    await addPaths(['/a.otf', '/b.otf']);
    expect(convertState.files.map((r) => [r.status, r.inspected])).toEqual([
      ['failed', { path: '/a.otf', error: 'engine_failed', params: { reason: 'x' } }],
      ['failed', { path: '/b.otf', error: 'engine_failed', params: { reason: 'x' } }]
    ]);
    native.resolve.mockRejectedValueOnce('broken');
    await addPaths(['/c.otf']);
    expect(convertState.dropError).toEqual({ code: 'sidecar_unavailable', params: {} });
    expect(convertState.files).toHaveLength(2);
  });

  it('ignores adding while busy', async () => {
    convertState.runId = 'run-0';
    await addPaths(['/a.otf']);
    expect(native.resolve).not.toHaveBeenCalled();
  });
});

async function listOf(rows: ReturnType<typeof font>[], errors: string[] = []) {
  native.resolve.mockResolvedValueOnce({ fonts: [...rows.map((r) => r.path), ...errors], extracted: [], refused: [] });
  native.inspect.mockResolvedValueOnce([...rows, ...errors.map((path) => ({ path, error: 'corrupt_table', params: {} }))]);
  await addPaths(['/d']);
  convertState.outputDir = '/out';
}

describe('a run', () => {
  it('sends every engine input with the Basic options and follows the events to the report', async () => {
    await listOf([font('/d/a.otf', repackOtf), font('/d/b.ttf', { otf: 'redraw', ttf: 'repack', woff: 'repack', woff2: 'repack' })], ['/d/c.ttf']);
    convertState.options.compressKerning = true;
    viewState.mode = 'basic';
    expect(convertRequest()).toEqual({
      paths: ['/d/a.otf', '/d/b.ttf', '/d/c.ttf'],
      target: 'otf',
      out_dir: '/out',
      report: '/out/report.json',
      compress_kerning: false,
      legacy_kern: false,
      relink_family: false,
      subset: null,
      instance: null
    });
    expect(tierCounts(convertState.files, 'otf')).toEqual({ repack: 1, redraw: 1, rebuild: 0 });
    native.convert.mockResolvedValueOnce('run-1');
    await startConvert();
    expect(convertState.runId).toBe('run-1');
    expect(convertState.files.map((r) => r.status)).toEqual(['reading', 'reading', 'failed']);

    event('progress', { event: 'read', index: 1, total: 3, path: '/d/a.otf' });
    event('progress', { event: 'planned', total: 3, errors: 1 });
    expect(convertState.files.map((r) => r.status)).toEqual(['converting', 'converting', 'failed']);
    event('progress', { event: 'converted', index: 1, total: 3, path: '/d/a.otf', status: 'ok' });
    event('progress', { event: 'converted', index: 2, total: 3, path: '/d/b.ttf', status: 'error', error: 'conversion_failed', faces: 3, failed_faces: 1 });
    event('progress', { event: 'converted', index: 3, total: 3, path: '/d/c.ttf', status: 'error', error: 'corrupt_table', params: { table: 'head' } });
    expect(convertState.progress).toEqual({ index: 3, total: 3 });
    expect(convertState.runCounts).toEqual({ converted: 1, failed: 2 });
    expect(convertState.files[1]).toMatchObject({ status: 'failed', runError: { code: 'conversion_failed', params: {} }, runFaces: { faces: 3, failed: 1 } });
    expect(convertState.files[2].runError).toEqual({ code: 'corrupt_table', params: { table: 'head' } });
    event('progress', { event: 'done', report: '/out/report.json', converted: 1, failed: 2 });
    event('finished', { code: 0, stderr: '', cancelled: false });
    expect(convertState).toMatchObject({ phase: 'done', reportPath: '/out/report.json', runId: null, crash: null, cancelSummary: null });
    expect(readRecentReports()[0]).toBe('/out/report.json');
  });

  it.each([
    ['cancel while reading', false, [{ event: 'read', index: 1, total: 4, path: '/d/a.otf' }], { converted: 0, failed: 0, skipped: 4 }],
    [
      'cancel after 3 of 10 converted',
      false,
      [{ event: 'planned', total: 10 }, ...[1, 2, 3].map((index) => ({ event: 'converted', index, total: 10, path: '/x', status: index === 2 ? 'error' : 'ok' }))],
      { converted: 2, failed: 1, skipped: 7 }
    ],
    ['cancelled by the engine alone', true, [{ event: 'planned', total: 2 }], { converted: 0, failed: 0, skipped: 2 }]
  ])('%s gives the cancel summary', async (_name, byEngine, events, summary) => {
    await listOf([font('/d/a.otf', repackOtf)]);
    native.convert.mockResolvedValueOnce('run-1');
    await startConvert();
    for (const fields of events) event('progress', fields);
    if (!byEngine) cancelRun();
    event('finished', { code: 1, stderr: 'x', cancelled: byEngine });
    expect(native.cancel).toHaveBeenCalledTimes(byEngine ? 0 : 1);
    expect(convertState.cancelSummary).toEqual(summary);
    expect(convertState.crash).toBeNull();
    expect(convertState.files[0].status).toBe('ready');
    expect(convertState.phase).toBe('idle');
  });

  it('tells a crash from a failed report and a failed start', async () => {
    await listOf([font('/d/a.otf', repackOtf)]);
    native.convert.mockResolvedValueOnce('run-1');
    await startConvert();
    event('finished', { code: 139, stderr: 'segfault', cancelled: false });
    expect(convertState.crash).toEqual({ stderr: 'segfault' });

    native.convert.mockResolvedValueOnce('run-1');
    await startConvert();
    expect(convertState.crash).toBeNull();
    event('progress', { event: 'report_failed', code: 'output_folder_unwritable', params: { output_dir: '/out' } });
    event('finished', { code: 1, stderr: '', cancelled: false });
    expect(convertState.startError).toEqual({ code: 'output_folder_unwritable', params: { output_dir: '/out' } });
    expect(convertState.crash).toBeNull();

    native.convert.mockRejectedValueOnce({ code: 'engine_missing', params: {} });
    await startConvert();
    expect(convertState).toMatchObject({ runId: null, starting: false, phase: 'idle', startError: { code: 'engine_missing' } });
    expect(convertState.files[0].status).toBe('ready');
  });

  it('waits for the rights confirmation and does nothing without a folder', async () => {
    await listOf([font('/d/a.otf', repackOtf)]);
    rightsConfirmation.confirmed = false;
    await startConvert();
    expect(native.convert).not.toHaveBeenCalled();
    expect(rightsConfirmation.pending).not.toBeNull();
    rightsConfirmation.confirmed = true;
    convertState.outputDir = '';
    await startConvert();
    expect(native.convert).not.toHaveBeenCalled();
  });

  it('takes no drop while the rights dialog is open, so Continue converts the list it was asked for', async () => {
    await listOf([font('/d/a.otf', repackOtf)]);
    rightsConfirmation.confirmed = false;
    await startConvert();
    native.resolve.mockReturnValueOnce(new Promise(() => {}));
    void addPaths(['/d/late.otf']);
    native.convert.mockResolvedValueOnce('run-1');
    confirmRights();
    await new Promise((done) => setTimeout(done, 0));
    expect(native.convert).toHaveBeenCalledTimes(1);
    expect(native.convert.mock.calls[0][0].paths).toEqual(['/d/a.otf']);
    expect([convertState.runId, native.resolve.mock.calls.length]).toEqual(['run-1', 1]);
  });
});

describe('controls', () => {
  it('keeps WOFF when Web fonts is chosen again, and clear keeps target and folder', async () => {
    chooseTarget('webfont');
    expect(convertState.target).toBe('woff2');
    chooseTarget('woff');
    chooseTarget('webfont');
    expect(convertState.target).toBe('woff');
    await listOf([font('/d/a.otf', repackOtf)]);
    convertState.cancelSummary = { converted: 1, failed: 0, skipped: 0 };
    clearFiles();
    expect(convertState).toMatchObject({ files: [], cancelSummary: null, target: 'woff', outputDir: '/out' });
  });

  it.each([
    ['/Users/ann/Documents/Fonts', '/Users/ann/Documents/Fonts'],
    ['/Users/ann/Documents/Fonts/Out', '\u2026/Documents/Fonts/Out'],
    ['C:\\Users\\ann\\Documents\\Fonts\\Out', '\u2026\\Documents\\Fonts\\Out'],
    ['', '']
  ])('shortens %s', (path, shown) => {
    expect(shortPath(path)).toBe(shown);
  });
});
