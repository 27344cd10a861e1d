// The transfer store's actions and what each transfer run event changes.
// Every request raises a counter; an answer is used only when no newer request or change came.
import * as commands from '../../commands';
import { toErrorPayload, type ErrorPayload, type RunFinished, type RunProgress } from '../../commands';
import { setRunHandlers, transferRouter } from '../../state/runs';
import {
  awaitingRightsConfirmation,
  initialTransferState,
  recordRecentReport,
  requestRightsConfirmation,
  transferInputState,
  transferState,
  type TransferInputState
} from '../../state/stores.svelte';
import { isObject } from '../../commands/values';
import { extractedFolderOf } from '../shared';

export type Role = 'source' | 'target';
export type Obj = Record<string, unknown>;
export type Choice = 'explicit_kerning' | 'class_kerning' | 'advance_widths' | 'sidebearings' | 'line_metrics';
export const CHOICES: Choice[] = ['explicit_kerning', 'class_kerning', 'advance_widths', 'sidebearings', 'line_metrics'];

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

let pathGeneration = 0;
let matchGeneration = 0;
let inspectGeneration = 0;
let planGeneration = 0;
let previewGeneration = 0;
const resolveGeneration: Record<Role, number> = { source: 0, target: 0 };
let previewChain: Promise<unknown> = Promise.resolve();
let doneSeen = false;

/** The preview requests and clean-ups queued so far, settled (for tests and the page). */
export const previewChainSettled = (): Promise<void> => previewChain.then(
  () => {},
  () => {}
);

export const locked = () => transferState.starting || transferState.runId !== null;

/** A face record without its role; null for no record or an error record. */
export function transferFaceFacts(record: unknown): Obj | null {
  if (!isObject(record) || Object.hasOwn(record, 'error')) return null;
  const facts: Obj = { ...record };
  delete facts.role;
  return facts;
}

export const sourceFaceFacts = () => transferFaceFacts(transferState.source);
export const targetFaceFacts = () => transferFaceFacts(transferState.target);

export const transferInput = (role: Role): TransferInputState =>
  role === 'source' ? transferState.sourceInput : transferState.targetInput;
export const emptyTransferInput = transferInputState;

function setInput(role: Role, input: TransferInputState): void {
  if (role === 'source') transferState.sourceInput = input;
  else transferState.targetInput = input;
}

const pathOf = (role: Role) => (role === 'source' ? transferState.sourcePath : transferState.targetPath);

export function buildTransferSession(): Obj | null {
  const source = sourceFaceFacts();
  const target = targetFaceFacts();
  if (!source || !target) return null;
  return {
    source,
    target,
    choices: copy(transferState.choices),
    overrides: copy(transferState.overrides),
    output_dir: transferState.outputDir === '' ? null : transferState.outputDir
  };
}

export function clearTransferOutcome(): void {
  transferState.reportPath = null;
  transferState.outputPath = null;
  transferState.writeError = null;
  transferState.cancelSummary = null;
  transferState.crash = null;
  if (transferState.phase === 'done') transferState.phase = 'idle';
}

/** Queues the removal of the whole preview cache after the previews already queued. */
export function dropTransferPreview(): void {
  previewGeneration += 1;
  transferState.preview = null;
  transferState.previewError = null;
  previewChain = previewChain
    .catch(() => {})
    .then(() => commands.transferCleanupPreview())
    .catch(() => {});
}

export function invalidateTransferPlan(): void {
  planGeneration += 1;
  transferState.plan = null;
  transferState.planError = null;
  dropTransferPreview();
  clearTransferOutcome();
}

async function setTransferPath(role: Role, path: string | null): Promise<void> {
  if (locked() || pathOf(role) === path) return;
  pathGeneration += 1;
  matchGeneration += 1;
  inspectGeneration += 1;
  if (role === 'source') {
    transferState.sourcePath = path;
    transferState.source = null;
  } else {
    transferState.targetPath = path;
    transferState.target = null;
  }
  transferState.matches = null;
  transferState.overrides = [];
  transferState.inspectingError = null;
  invalidateTransferPlan();
  if (transferState.sourcePath !== null && transferState.targetPath !== null) await inspectTransferPair();
  else transferState.phase = 'idle';
}

function applyTransferInspection(answer: unknown): void {
  const result = isObject(answer) ? answer : {};
  transferState.source = isObject(result.source) ? result.source : null;
  transferState.target = isObject(result.target) ? result.target : null;
  const matches = isObject(result.matches) ? result.matches : null;
  transferState.matches = matches;
  transferState.overrides = matches && Array.isArray(matches.overrides) ? copy(matches.overrides as Obj[]) : [];
}

async function inspectTransferPair(): Promise<void> {
  const source = transferState.sourcePath;
  const target = transferState.targetPath;
  if (source === null || target === null) return;
  const inspecting = ++inspectGeneration;
  const paths = pathGeneration;
  const matching = matchGeneration;
  const current = () => inspecting === inspectGeneration && paths === pathGeneration && matching === matchGeneration;
  transferState.phase = 'inspecting';
  transferState.inspectingError = null;
  try {
    const answer = await commands.transferInspect(source, target);
    if (!current()) return;
    applyTransferInspection(answer);
    if (sourceFaceFacts() && targetFaceFacts()) await planTransfer();
  } catch (error) {
    if (current()) transferState.inspectingError = toErrorPayload(error);
  } finally {
    if (inspecting === inspectGeneration && transferState.phase === 'inspecting') transferState.phase = 'idle';
  }
}


/** Resolves dropped or chosen paths for one role; one font is taken at once. */
export async function resolveTransferInput(role: Role, paths: string[]): Promise<void> {
  if (locked() || paths.length === 0 || awaitingRightsConfirmation()) return;
  const mine = ++resolveGeneration[role];
  await setTransferPath(role, null);
  setInput(role, { ...emptyTransferInput(), resolving: true });
  try {
    const answer = await commands.resolve(paths);
    if (mine !== resolveGeneration[role]) return;
    const input = transferInput(role);
    input.failures = (Array.isArray(answer.refused) ? answer.refused : []).map((refusal) => {
      const params: Obj = isObject(refusal.error?.params) ? { ...refusal.error.params } : {};
      delete params.detail;
      return { path: refusal.path, code: refusal.error?.code, params };
    });
    const extracted = Array.isArray(answer.extracted) ? answer.extracted : [];
    input.candidates = (Array.isArray(answer.fonts) ? answer.fonts : []).map((path) => ({
      path,
      extracted_from: extractedFolderOf(path, extracted)
    }));
    input.empty = input.candidates.length === 0 && input.failures.length === 0;
    input.resolving = false;
    if (input.candidates.length === 1) {
      const only = input.candidates[0].path;
      input.candidates = [];
      input.failures = [];
      await setTransferPath(role, only);
    }
  } catch (error) {
    if (mine === resolveGeneration[role]) transferInput(role).action_error = toErrorPayload(error);
  } finally {
    if (mine === resolveGeneration[role]) transferInput(role).resolving = false;
  }
}

export async function chooseTransferCandidate(role: Role, path: string): Promise<void> {
  if (locked()) return;
  resolveGeneration[role] += 1;
  setInput(role, emptyTransferInput());
  await setTransferPath(role, path);
}

export async function clearTransferInput(role: Role): Promise<void> {
  if (locked()) return;
  resolveGeneration[role] += 1;
  setInput(role, emptyTransferInput());
  await setTransferPath(role, null);
}

export async function planTransfer(options: { preview?: boolean } = {}): Promise<Obj | null> {
  const session = buildTransferSession();
  const mine = ++planGeneration;
  if (!session) {
    transferState.plan = null;
    transferState.planError = null;
    if (transferState.phase === 'planning') transferState.phase = 'idle';
    return null;
  }
  transferState.phase = 'planning';
  transferState.planError = null;
  try {
    const plan = await commands.transferPlan(session);
    if (mine !== planGeneration) return null;
    transferState.plan = plan;
    transferState.matches = isObject(plan) && isObject(plan.matching) ? plan.matching : null;
    if (isObject(plan) && plan.valid === true && options.preview !== false) void previewTransfer();
    return plan;
  } catch (error) {
    if (mine === planGeneration) transferState.planError = toErrorPayload(error);
    return null;
  } finally {
    if (mine === planGeneration && transferState.phase === 'planning') transferState.phase = 'idle';
  }
}

export function previewTransfer(): Promise<Obj | null> {
  if (locked()) return Promise.resolve(null);
  const session = buildTransferSession();
  const plan = transferState.plan;
  const mine = ++previewGeneration;
  transferState.preview = null;
  transferState.previewError = null;
  if (!session || !plan || plan.valid !== true) return Promise.resolve(null);
  const current = () => mine === previewGeneration && transferState.plan === plan;
  const step = previewChain
    .catch(() => {})
    .then(async () => {
      if (!current()) return null;
      transferState.phase = 'previewing';
      try {
        const preview = await commands.transferPreview(session);
        if (!current()) return null;
        transferState.preview = preview;
        return preview;
      } catch (error) {
        if (current()) transferState.previewError = toErrorPayload(error);
        return null;
      } finally {
        if (mine === previewGeneration && transferState.phase === 'previewing') transferState.phase = 'idle';
      }
    });
  previewChain = step.catch(() => {});
  return step;
}

export function setTransferChoices(choices: Partial<Record<Choice, boolean>>): void {
  if (locked()) return;
  Object.assign(transferState.choices, choices);
  invalidateTransferPlan();
  void planTransfer();
}

export function setTransferOutputDir(folder: string, mode: 'default' | 'adjacent' | 'custom' = transferState.outputMode): void {
  if (locked()) return;
  if (folder === transferState.outputDir && mode === transferState.outputMode) return;
  transferState.outputDir = folder;
  transferState.outputMode = mode;
  invalidateTransferPlan();
  void planTransfer();
}

export function setTransferOverride(sourceIndex: number, targetIndex: number | null, excluded = false): void {
  const source = sourceFaceFacts();
  const target = targetFaceFacts();
  if (locked() || !source || !target) return;
  const override = {
    source_glyph_index: sourceIndex,
    target_glyph_index: excluded ? null : targetIndex,
    excluded,
    source_sha256: source.source_sha256,
    target_sha256: target.source_sha256
  };
  transferState.overrides = [
    ...transferState.overrides.filter((o) => o.source_glyph_index !== sourceIndex),
    override
  ];
  matchGeneration += 1;
  invalidateTransferPlan();
  void planTransfer();
}

export function removeTransferOverride(sourceIndex: number): void {
  if (locked()) return;
  const kept = transferState.overrides.filter((o) => o.source_glyph_index !== sourceIndex);
  if (kept.length === transferState.overrides.length) return;
  transferState.overrides = kept;
  matchGeneration += 1;
  invalidateTransferPlan();
  void planTransfer();
}

export function clearTransfer(): void {
  if (locked()) return;
  pathGeneration += 1;
  matchGeneration += 1;
  inspectGeneration += 1;
  planGeneration += 1;
  resolveGeneration.source += 1;
  resolveGeneration.target += 1;
  dropTransferPreview();
  const { outputDir, outputMode } = transferState;
  Object.assign(transferState, initialTransferState(), { outputDir, outputMode });
  doneSeen = false;
}

const busyPhases = new Set(['inspecting', 'planning', 'previewing', 'writing']);

export function canWriteTransfer(): boolean {
  return canStartTransferWrite() && !busyPhases.has(transferState.phase);
}

// Every condition but a plan or preview in flight, which the start replaces with a fresh plan. A
// plan in flight is one for a destination that changed under the rights dialog: the fresh plan
// decides then.
function canStartTransferWrite(): boolean {
  const plan = transferState.plan;
  const planned = (plan !== null && plan.valid === true) || transferState.phase === 'planning';
  return planned && transferState.outputDir !== '' && !locked();
}

/** The write button: a fresh plan without preview, then the write run. */
export async function startTransferWrite(event?: Event): Promise<void> {
  if (!canWriteTransfer()) return;
  const opener = event?.currentTarget instanceof HTMLElement ? event.currentTarget : null;
  // A preview queued behind an older one may start while the rights dialog is open; it must not
  // drop the confirmed write.
  if (!requestRightsConfirmation(() => void beginTransferWrite(), opener)) return;
  await beginTransferWrite();
}

async function beginTransferWrite(): Promise<void> {
  if (!canStartTransferWrite()) return;
  Object.assign(transferState, {
    starting: true,
    cancelled: false,
    cancelSummary: null,
    crash: null,
    writeError: null,
    reportPath: null,
    outputPath: null
  });
  try {
    await transferRouter.connectTransferEvents();
    const plan = await planTransfer({ preview: false });
    const session = buildTransferSession();
    if (!plan || plan.valid !== true || !session) return;
    const outDir = transferState.outputDir;
    transferState.phase = 'writing';
    transferState.writeStage = 'reading';
    doneSeen = false;
    await transferRouter.startWrite(() =>
      commands.transferWrite({ session, out_dir: outDir, report: commands.reportPathIn(outDir, 'transfer') })
    );
  } catch (error) {
    transferState.phase = 'idle';
    transferState.writeStage = 'idle';
    transferState.writeError = toErrorPayload(error);
  } finally {
    transferRouter.awaitingRunId = false;
    transferRouter.queue = [];
    transferState.starting = false;
  }
}

/** The run panel's Cancel button. */
export function cancelTransferWrite(): void {
  const runId = transferState.runId;
  if (runId === null || transferState.cancelled) return;
  transferState.cancelled = true;
  commands.cancel(runId).catch(() => {});
}

const text = (value: unknown) => (typeof value === 'string' ? value : null);

export function onTransferProgress(event: RunProgress): void {
  switch (event.event) {
    case 'read':
      transferState.phase = 'writing';
      transferState.writeStage = 'reading';
      break;
    case 'planned':
      transferState.phase = 'writing';
      transferState.writeStage = 'writing';
      transferState.outputPath = text(event.output);
      break;
    case 'written':
      transferState.writeStage = 'verifying';
      transferState.outputPath = text(event.output);
      break;
    case 'verified':
      transferState.writeStage = 'reporting';
      transferState.outputPath = text(event.output);
      break;
    case 'done': {
      doneSeen = true;
      transferState.outputPath = text(event.output);
      const report = text(event.report);
      if (report !== null) {
        transferState.reportPath = report;
        transferState.phase = 'done';
        recordRecentReport(report);
      } else {
        transferState.phase = 'idle';
        transferState.writeStage = 'idle';
        transferState.writeError =
          typeof event.error === 'string'
            ? { code: event.error, params: isObject(event.params) ? event.params : {} }
            : ({ code: 'transfer_write_failed', params: {} } satisfies ErrorPayload);
      }
      break;
    }
  }
}

export function onTransferFinished(event: RunFinished): void {
  if (transferState.reportPath === null && !doneSeen) {
    const stage = transferState.writeStage;
    const output = stage === 'verifying' || stage === 'reporting' ? transferState.outputPath : null;
    const verified = stage === 'reporting';
    if (transferState.cancelled) transferState.cancelSummary = { output, verified };
    else transferState.crash = { stderr: typeof event.stderr === 'string' ? event.stderr : '', output, verified };
    transferState.phase = 'idle';
  }
  transferState.runId = null;
  transferState.starting = false;
  transferState.writeStage = 'idle';
  doneSeen = false;
}

/** Copy details: the crash's standard error, else the write error as JSON. */
export function transferDetailsText(): string {
  if (transferState.crash) return transferState.crash.stderr;
  if (transferState.writeError) return JSON.stringify(transferState.writeError, null, 2);
  return '';
}

setRunHandlers('transfer', { progress: onTransferProgress, finished: onTransferFinished });
