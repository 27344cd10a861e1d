// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  resolve: vi.fn(),
  transferInspect: vi.fn(),
  transferPlan: vi.fn(),
  transferPreview: vi.fn(),
  transferCleanupPreview: vi.fn(),
  transferWrite: vi.fn(),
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

import { transferRouter } from '../../state/runs';
import * as storage from '../../state/storage';
import { confirmRights, readRecentReports, resetStoresForTests, rightsConfirmation, transferState } from '../../state/stores.svelte';
import { deferred, inspection, plan, preview } from './fixtures';
import {
  canWriteTransfer,
  cancelTransferWrite,
  chooseTransferCandidate,
  clearTransfer,
  previewChainSettled,
  removeTransferOverride,
  resolveTransferInput,
  setTransferChoices,
  setTransferOutputDir,
  setTransferOverride,
  startTransferWrite
} from './transfer';

// Lets answers arrive: a few rounds of queued promises and the preview chain (never a stuck one).
const flush = async () => {
  for (let round = 0; round < 3; round++) {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    await Promise.race([previewChainSettled(), new Promise((done) => setTimeout(done, 20))]);
  }
};
const event = (kind: 'progress' | 'finished', fields: Record<string, unknown>) =>
  transferRouter.route({ kind, event: { run_id: 'run-1', ...fields } });
let mark = 0;
/** The commands called since the last `clearLog`, in call order. */
function log(): string[] {
  const calls = Object.entries(native).flatMap(([name, fn]) =>
    fn.mock.invocationCallOrder.filter((order) => order > mark).map((order) => [order, name] as const)
  );
  return calls.sort((a, b) => a[0] - b[0]).map(([, name]) => name);
}
function clearLog(): void {
  mark = Math.max(0, ...Object.values(native).flatMap((fn) => fn.mock.invocationCallOrder));
}
const one = (path: string) => ({ fonts: [path], extracted: [], refused: [] });

/** Both roles chosen, inspected and planned with the given plan. */
async function pair(answer = plan()) {
  native.resolve.mockResolvedValueOnce(one('/f/src.otf')).mockResolvedValueOnce(one('/f/tgt.otf'));
  native.transferInspect.mockResolvedValueOnce(inspection());
  native.transferPlan.mockResolvedValueOnce(answer);
  native.transferPreview.mockResolvedValueOnce(preview());
  await resolveTransferInput('source', ['/f/src.otf']);
  await resolveTransferInput('target', ['/f/tgt.otf']);
  await flush();
  clearLog();
}

beforeEach(async () => {
  localStorage.clear();
  storage.useStorageForTests(undefined);
  clearTransfer();
  resetStoresForTests();
  await flush();
  rightsConfirmation.confirmed = true;
  transferState.outputDir = '/out';
  for (const fn of Object.values(native)) fn.mockReset().mockRejectedValue(new Error('unexpected call'));
  native.transferCleanupPreview.mockResolvedValue(null);
  native.cancel.mockResolvedValue(true);
  mark = 0;
});

describe('inputs and inspection', () => {
  it('inspects, plans and previews the pair once both roles have one font; the session drops the roles', async () => {
    await pair();
    expect(native.transferInspect).toHaveBeenCalledWith('/f/src.otf', '/f/tgt.otf');
    const session = native.transferPlan.mock.calls[0][0];
    expect(session).toMatchObject({ output_dir: '/out', overrides: [], choices: { explicit_kerning: false } });
    expect(session.source.role).toBeUndefined();
    expect(session.source.path).toBe('/f/src.otf');
    expect(native.transferPreview).toHaveBeenCalledWith(session);
    expect(transferState.preview).toEqual(preview());
    expect(transferState.phase).toBe('idle');
    expect(transferState.matches).toEqual(plan().matching);
  });

  it('keeps several candidates, refusals without their detail and the archive folder until one is chosen', async () => {
    native.resolve.mockResolvedValueOnce({
      fonts: ['/tmp/z/a.otf', '/d/b.ttf', '/tmp/z2/c.otf'],
      extracted: ['/tmp/z'],
      refused: [{ path: '/d/x.woff', error: { code: 'transfer_unsupported_format', params: { detail: 'io', format: 'woff' } } }]
    });
    await resolveTransferInput('target', ['/d', '/tmp/a.zip']);
    expect(transferState.targetInput).toEqual({
      candidates: [
        { path: '/tmp/z/a.otf', extracted_from: '/tmp/z' },
        { path: '/d/b.ttf', extracted_from: null },
        { path: '/tmp/z2/c.otf', extracted_from: null }
      ],
      failures: [{ path: '/d/x.woff', code: 'transfer_unsupported_format', params: { format: 'woff' } }],
      resolving: false,
      empty: false,
      action_error: null
    });
    expect(transferState.targetPath).toBeNull();
    await chooseTransferCandidate('target', '/d/b.ttf');
    expect(transferState.targetPath).toBe('/d/b.ttf');
    expect(transferState.targetInput.candidates).toEqual([]);
    expect(native.transferInspect).not.toHaveBeenCalled();
  });

  it.each([
    ['an empty answer', () => native.resolve.mockResolvedValueOnce({ fonts: [], extracted: [], refused: [] }), { empty: true, action_error: null }],
    ['a rejection without code', () => native.resolve.mockRejectedValueOnce('gone'), { empty: false, action_error: { code: 'sidecar_unavailable', params: {} } }]
  ])('shows %s on the card', async (_name, arrange, expected) => {
    arrange();
    await resolveTransferInput('source', ['/d']);
    expect(transferState.sourceInput).toMatchObject({ ...expected, resolving: false, candidates: [] });
    expect(transferState.sourcePath).toBeNull();
  });

  it('uses only the second of two drops on one card', async () => {
    const first = deferred();
    native.resolve.mockReturnValueOnce(first.promise).mockResolvedValueOnce(one('/two/b.otf'));
    const dropping = resolveTransferInput('source', ['/one']);
    await resolveTransferInput('source', ['/two']);
    first.resolve(one('/one/a.otf'));
    await dropping;
    expect(transferState.sourcePath).toBe('/two/b.otf');
    expect(transferState.sourceInput.resolving).toBe(false);
  });

  it('drops the inspection of an older pair and inspects the new one', async () => {
    const old = deferred();
    native.resolve
      .mockResolvedValueOnce(one('/f/tgt.otf'))
      .mockResolvedValueOnce(one('/f/old.otf'))
      .mockResolvedValueOnce(one('/f/src.otf'));
    native.transferInspect.mockReturnValueOnce(old.promise).mockResolvedValueOnce(inspection());
    native.transferPlan.mockResolvedValueOnce(plan({ valid: false }));
    await resolveTransferInput('target', ['/f/tgt.otf']);
    const first = resolveTransferInput('source', ['/f/old.otf']);
    await flush();
    expect(transferState.phase).toBe('inspecting');
    await resolveTransferInput('source', ['/f/src.otf']);
    old.resolve(inspection('/f/old.otf'));
    await first;
    await flush();
    expect(native.transferInspect.mock.calls).toEqual([
      ['/f/old.otf', '/f/tgt.otf'],
      ['/f/src.otf', '/f/tgt.otf']
    ]);
    expect((transferState.source as { path: string }).path).toBe('/f/src.otf');
    expect(native.transferPlan).toHaveBeenCalledTimes(1);
    expect(native.transferPreview).not.toHaveBeenCalled();
    expect(transferState.phase).toBe('idle');
  });

  it('keeps a per-face error as the role record and plans nothing', async () => {
    native.resolve.mockResolvedValueOnce(one('/f/a.otf')).mockResolvedValueOnce(one('/f/a.otf'));
    const error = { role: 'target', path: '/f/a.otf', error: 'transfer_same_file', params: null };
    native.transferInspect.mockResolvedValueOnce({ source: inspection().source, target: error, matches: null });
    await resolveTransferInput('source', ['/f/a.otf']);
    await resolveTransferInput('target', ['/f/a.otf']);
    expect(transferState.target).toEqual(error);
    expect(transferState.matches).toBeNull();
    expect(native.transferPlan).not.toHaveBeenCalled();
  });

  it('clearing keeps the output folder and its mode and drops the preview cache', async () => {
    await pair();
    setTransferOutputDir('/chosen', 'custom');
    await flush();
    clearLog();
    clearTransfer();
    await flush();
    expect(transferState.outputDir).toBe('/chosen');
    expect(transferState.outputMode).toBe('custom');
    expect([transferState.sourcePath, transferState.source, transferState.plan, transferState.phase]).toEqual([null, null, null, 'idle']);
    expect(log()).toEqual(['transferCleanupPreview']);
  });
});

describe('plan changes', () => {
  it('an exclusion reset before the first re-plan answers uses only the second plan and queues two clean-ups', async () => {
    await pair();
    const firstPlan = deferred();
    native.transferPlan.mockReturnValueOnce(firstPlan.promise).mockResolvedValueOnce(plan({ issues: [{ code: 'b', blocking: false, params: {} }] }));
    native.transferPreview.mockResolvedValueOnce(preview('p2'));
    setTransferOverride(1, 2, true);
    expect(transferState.overrides).toEqual([
      { source_glyph_index: 1, target_glyph_index: null, excluded: true, source_sha256: 'source-sha', target_sha256: 'target-sha' }
    ]);
    expect(native.transferPlan.mock.calls.at(-1)![0].overrides).toHaveLength(1);
    removeTransferOverride(1);
    expect(native.transferPlan.mock.calls.at(-1)![0].overrides).toEqual([]);
    firstPlan.resolve(plan({ issues: [{ code: 'a', blocking: false, params: {} }] }));
    await flush();
    expect((transferState.plan as { issues: { code: string }[] }).issues[0].code).toBe('b');
    expect(transferState.preview).toEqual(preview('p2'));
    expect(log()).toEqual(['transferPlan', 'transferPlan', 'transferCleanupPreview', 'transferCleanupPreview', 'transferPreview']);
    removeTransferOverride(1);
    expect(native.transferPlan).toHaveBeenCalledTimes(3);
  });

  it('replaces an override of the same glyph at the end and merges choices', async () => {
    await pair();
    native.transferPlan.mockResolvedValue(plan({ valid: false }));
    setTransferOverride(1, 2);
    setTransferOverride(2, 1);
    setTransferOverride(1, 3);
    setTransferChoices({ class_kerning: true });
    await flush();
    expect(transferState.overrides.map((o) => [o.source_glyph_index, o.target_glyph_index])).toEqual([[2, 1], [1, 3]]);
    expect(native.transferPlan.mock.calls.at(-1)![0].choices).toEqual({
      explicit_kerning: false,
      class_kerning: true,
      advance_widths: false,
      sidebearings: false,
      line_metrics: false
    });
  });

  it('runs a clean-up only after the preview queued before it, and drops that preview', async () => {
    await pair();
    const slow = deferred();
    native.transferPlan.mockResolvedValueOnce(plan()).mockResolvedValueOnce(plan({ valid: false }));
    native.transferPreview.mockReturnValueOnce(slow.promise);
    setTransferChoices({ advance_widths: true });
    await flush();
    expect(log()).toEqual(['transferPlan', 'transferCleanupPreview', 'transferPreview']);
    expect(transferState.phase).toBe('previewing');
    setTransferChoices({ advance_widths: false });
    await flush();
    expect(log()).toEqual(['transferPlan', 'transferCleanupPreview', 'transferPreview', 'transferPlan']);
    slow.resolve(preview('late'));
    await flush();
    expect(log().at(-1)).toBe('transferCleanupPreview');
    expect(transferState.preview).toBeNull();
    expect(transferState.phase).toBe('idle');
  });

  it('keeps plan and preview failures as errors', async () => {
    await pair();
    native.transferPlan.mockRejectedValueOnce({ code: 'transfer_no_selection', params: { x: 1 } });
    setTransferChoices({ explicit_kerning: false });
    await flush();
    expect([transferState.plan, transferState.planError]).toEqual([null, { code: 'transfer_no_selection', params: { x: 1 } }]);
    native.transferPlan.mockResolvedValueOnce(plan());
    native.transferPreview.mockRejectedValueOnce({ code: 'unreadable_payload', params: { detail: 'd' } });
    setTransferChoices({ explicit_kerning: true });
    await flush();
    expect(transferState.planError).toBeNull();
    expect(transferState.previewError).toEqual({ code: 'unreadable_payload', params: { detail: 'd' } });
    expect(transferState.phase).toBe('idle');
  });
});

describe('the write', () => {
  async function startWith(events: () => void = () => {}) {
    await pair();
    native.transferPlan.mockResolvedValueOnce(plan());
    native.transferWrite.mockImplementationOnce(async () => {
      events();
      return 'run-1';
    });
    await startTransferWrite();
  }

  it('re-plans without a preview, queues early events and follows the run to its report', async () => {
    await startWith(() => event('progress', { event: 'planned', output: '/out/T.otf' }));
    expect(log()).toEqual(['transferPlan', 'transferWrite']);
    expect(native.transferWrite).toHaveBeenCalledWith({
      session: native.transferPlan.mock.calls.at(-1)![0],
      out_dir: '/out',
      report: '/out/transfer-report.json'
    });
    expect([transferState.runId, transferState.phase, transferState.writeStage, transferState.outputPath, transferState.starting]).toEqual(['run-1', 'writing', 'writing', '/out/T.otf', false]);
    expect(canWriteTransfer()).toBe(false);
    setTransferChoices({ line_metrics: true });
    clearTransfer();
    expect(transferState.choices.line_metrics).toBe(false);
    expect(transferState.sourcePath).toBe('/f/src.otf');
    transferRouter.route({ kind: 'progress', event: { run_id: 'other', event: 'done', report: '/x.json' } });
    event('progress', { event: 'written', output: '/out/T.otf' });
    event('progress', { event: 'verified', output: '/out/T.otf' });
    expect(transferState.writeStage).toBe('reporting');
    event('progress', { event: 'done', output: '/out/T.otf', report: '/out/transfer-report.json' });
    event('finished', { code: 0, stderr: '', cancelled: false });
    expect([transferState.phase, transferState.reportPath, transferState.runId, transferState.crash, transferState.writeStage]).toEqual(['done', '/out/transfer-report.json', null, null, 'idle']);
    expect(readRecentReports()).toEqual(['/out/transfer-report.json']);
  });

  it.each([
    ['a done without report or error', [{ event: 'done', output: null, report: null }], false, { code: 'transfer_write_failed', params: {} }, null, null],
    ['a done with an error', [{ event: 'done', output: null, report: null, error: 'transfer_verification_failed', params: { table: 'GPOS' } }], false, { code: 'transfer_verification_failed', params: { table: 'GPOS' } }, null, null],
    ['a kill after verification', [{ event: 'written', output: '/o.otf' }, { event: 'verified', output: '/o.otf' }], false, null, { stderr: 'boom', output: '/o.otf', verified: true }, null],
    ['a kill after planning', [{ event: 'planned', output: '/o.otf' }], false, null, { stderr: 'boom', output: null, verified: false }, null],
    ['a cancel after writing', [{ event: 'written', output: '/o.otf' }], true, null, null, { output: '/o.otf', verified: false }]
  ])('ends %s with the right outcome', async (_name, progress, cancelled, writeError, crash, cancelSummary) => {
    await startWith();
    for (const fields of progress) event('progress', fields);
    if (cancelled) cancelTransferWrite();
    event('finished', { code: 1, stderr: 'boom', cancelled: false });
    expect({ writeError: transferState.writeError, crash: transferState.crash, cancelSummary: transferState.cancelSummary }).toEqual({ writeError, crash, cancelSummary });
    expect([transferState.phase, transferState.runId, transferState.writeStage]).toEqual(['idle', null, 'idle']);
    expect(native.cancel.mock.calls).toEqual(cancelled ? [['run-1']] : []);
  });

  it('stops before the write when the fresh plan is blocked, and records a failed write start', async () => {
    await pair();
    native.transferPlan.mockResolvedValueOnce(plan({ valid: false }));
    await startTransferWrite();
    expect(native.transferWrite).not.toHaveBeenCalled();
    expect([transferState.starting, transferState.phase, transferState.writeError]).toEqual([false, 'idle', null]);

    native.transferPlan.mockResolvedValueOnce(plan()).mockResolvedValueOnce(plan());
    native.transferPreview.mockResolvedValueOnce(preview());
    setTransferChoices({ explicit_kerning: true });
    await flush();
    native.transferWrite.mockImplementationOnce(async () => {
      event('progress', { event: 'read' });
      throw { code: 'output_exists', params: { path: '/out/T.otf' } };
    });
    await startTransferWrite();
    expect([transferState.phase, transferState.writeStage, transferState.runId]).toEqual(['idle', 'idle', null]);
    expect(transferState.writeError).toEqual({ code: 'output_exists', params: { path: '/out/T.otf' } });
    expect(transferRouter.queue).toEqual([]);
  });

  it('waits for the rights confirmation and runs the same write after it', async () => {
    await pair();
    rightsConfirmation.confirmed = false;
    const button = document.createElement('button');
    button.addEventListener('click', (e) => void startTransferWrite(e));
    button.click();
    expect(rightsConfirmation.opener).toBe(button);
    expect(native.transferPlan).toHaveBeenCalledTimes(1);
    native.transferPlan.mockResolvedValueOnce(plan());
    native.transferWrite.mockResolvedValueOnce('run-1');
    rightsConfirmation.confirmed = true;
    rightsConfirmation.pending!();
    await flush();
    expect(transferState.runId).toBe('run-1');
  });

  it('takes no drop while the rights dialog is open, so Continue writes the pair it was asked for', async () => {
    await pair();
    rightsConfirmation.confirmed = false;
    await startTransferWrite();
    native.resolve.mockReturnValueOnce(new Promise(() => {}));
    void resolveTransferInput('target', ['/f/other.otf']);
    native.transferPlan.mockResolvedValueOnce(plan());
    native.transferWrite.mockResolvedValueOnce('run-1');
    confirmRights();
    await flush();
    expect(native.transferWrite).toHaveBeenCalledTimes(1);
    expect(native.transferWrite.mock.calls[0][0].session.target.path).toBe('/f/tgt.otf');
    expect(native.resolve).toHaveBeenCalledTimes(2);
  });

  it('writes to a destination chosen just before the rights dialog, whose plan is still on its way at Continue', async () => {
    await pair();
    rightsConfirmation.confirmed = false;
    await startTransferWrite();
    // "Beside the input" answered after the click: the destination's plan is in flight.
    const late = deferred();
    native.transferPlan.mockReturnValueOnce(late.promise).mockResolvedValueOnce(plan());
    setTransferOutputDir('/f', 'adjacent');
    native.transferWrite.mockResolvedValueOnce('run-1');
    confirmRights();
    await flush();
    late.resolve(plan());
    await flush();
    expect(native.transferWrite).toHaveBeenCalledTimes(1);
    expect(native.transferWrite.mock.calls[0][0].out_dir).toBe('/f');
    expect(transferState.runId).toBe('run-1');
  });

  it('writes once the rights are confirmed even if a queued preview starts meanwhile', async () => {
    await pair();
    const slow = deferred();
    native.transferPlan.mockResolvedValueOnce(plan()).mockResolvedValueOnce(plan());
    native.transferPreview.mockReturnValueOnce(slow.promise).mockReturnValueOnce(new Promise(() => {}));
    setTransferChoices({ advance_widths: true });
    await flush();
    setTransferChoices({ advance_widths: false });
    await flush();
    // The second plan's preview waits behind the first, so the button is enabled meanwhile.
    expect([transferState.phase, canWriteTransfer()]).toEqual(['idle', true]);
    rightsConfirmation.confirmed = false;
    await startTransferWrite();
    slow.resolve(preview('late'));
    await flush();
    expect([transferState.phase, canWriteTransfer()]).toEqual(['previewing', false]);
    native.transferPlan.mockResolvedValueOnce(plan());
    native.transferWrite.mockResolvedValueOnce('run-1');
    confirmRights();
    await flush();
    expect(native.transferWrite).toHaveBeenCalledTimes(1);
    expect([transferState.runId, transferState.phase]).toEqual(['run-1', 'writing']);
  });
});
