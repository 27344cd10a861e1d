// The convert store's actions and what each engine event changes.
import * as commands from '../../commands';
import { refusalToInspectedError, toErrorPayload, type RunFinished, type RunProgress } from '../../commands';
import { convertRouter, setRunHandlers } from '../../state/runs';
import {
  awaitingRightsConfirmation,
  convertBusy,
  convertState,
  effectiveConvertOptions,
  recordRecentReport,
  requestRightsConfirmation,
  type ConvertFile
} from '../../state/stores.svelte';
import { isObject } from '../../commands/values';
import { copyToClipboard, extractedFolderOf } from '../shared';

export type Target = 'otf' | 'ttf' | 'woff2' | 'woff';
export type Tier = 'repack' | 'redraw' | 'rebuild';
export const TIERS: Tier[] = ['repack', 'redraw', 'rebuild'];
export const FONT_EXTENSIONS = ['otf', 'ttf', 'ttc', 'otc', 'woff', 'woff2', 'pfb', 'pfa', 'suit', 'dfont', 'lwfn', 'zip'];

type Obj = Record<string, unknown>;

/** An inspection answer that describes a font (not an error record). */
export function isFont(inspected: unknown): inspected is Obj {
  return isObject(inspected) && !Object.hasOwn(inspected, 'error');
}

export function isErrorRecord(inspected: unknown): inspected is { path: string; error: string; params?: Obj } {
  return isObject(inspected) && typeof inspected.error === 'string';
}

export function tierOf(row: ConvertFile, target: Target): Tier | null {
  if (!isFont(row.inspected)) return null;
  const tiers = row.inspected.tiers;
  const tier = isObject(tiers) ? tiers[target] : undefined;
  return tier === 'repack' || tier === 'redraw' || tier === 'rebuild' ? tier : null;
}

export const goodFiles = (files: ConvertFile[]) => files.filter((row) => isFont(row.inspected));
export const engineInputs = (files: ConvertFile[]) => files.filter((row) => row.engineInput).map((row) => row.path);
export const firstSource = (files: ConvertFile[]) => files.find((row) => row.engineInput)?.path ?? null;

export function tierCounts(files: ConvertFile[], target: Target): Record<Tier, number> {
  const counts = { repack: 0, redraw: 0, rebuild: 0 };
  for (const row of files) {
    const tier = tierOf(row, target);
    if (tier) counts[tier] += 1;
  }
  return counts;
}

export const cffRedraw = (files: ConvertFile[], target: Target) =>
  target === 'ttf' && files.some((row) => tierOf(row, 'ttf') === 'redraw');

/** The folder of a path: the text before its last "/", at least its first character. */
export function folderOf(path: string): string {
  const cut = path.lastIndexOf('/');
  return path.slice(0, Math.max(cut, 1));
}


/** Adds chosen or dropped paths: resolve, then inspect the new fonts. */
export async function addPaths(paths: string[]): Promise<void> {
  if (convertBusy() || awaitingRightsConfirmation()) return;
  convertState.adding = true;
  convertState.dropError = null;
  try {
    let resolution: commands.DropResolution;
    try {
      resolution = await commands.resolve(paths);
    } catch (error) {
      convertState.dropError = toErrorPayload(error);
      return;
    }
    const known = new Set(convertState.files.map((row) => row.path));
    const fonts: ConvertFile[] = [];
    for (const path of resolution.fonts ?? []) {
      if (known.has(path)) continue;
      known.add(path);
      fonts.push({
        path,
        inspected: null,
        status: 'reading',
        engineInput: true,
        extractedFrom: extractedFolderOf(path, resolution.extracted ?? []),
        runError: null,
        runFaces: null
      });
    }
    const refusals: ConvertFile[] = [];
    for (const refusal of resolution.refused ?? []) {
      if (known.has(refusal.path)) continue;
      known.add(refusal.path);
      refusals.push({
        path: refusal.path,
        inspected: refusalToInspectedError(refusal),
        status: 'failed',
        engineInput: false,
        extractedFrom: null,
        runError: null,
        runFaces: null
      });
    }
    convertState.files.push(...fonts, ...refusals);
    if (fonts.length === 0) return;
    const newPaths = fonts.map((row) => row.path);
    convertState.phase = 'reading';
    convertState.progress = { index: 0, total: fonts.length };
    try {
      const answer = await commands.inspect(newPaths);
      for (const element of Array.isArray(answer) ? answer : []) {
        const row = convertState.files.find((r) => isObject(element) && r.path === element.path);
        if (!row) continue;
        row.inspected = element;
        row.status = isFont(element) ? 'ready' : 'failed';
      }
    } catch (error) {
      const { code, params } = toErrorPayload(error);
      for (const row of convertState.files) {
        if (newPaths.includes(row.path) && row.status === 'reading') {
          row.inspected = { path: row.path, error: code, params };
          row.status = 'failed';
        }
      }
    }
    convertState.phase = 'idle';
  } finally {
    convertState.adding = false;
  }
}

export function clearFiles(): void {
  if (convertBusy()) return;
  convertState.files = [];
  convertState.cancelSummary = null;
  convertState.crash = null;
  convertState.startError = null;
  convertState.dropError = null;
  convertState.runCounts = { converted: 0, failed: 0 };
  convertState.progress = { index: 0, total: 0 };
}

/** The format chooser: "webfont" keeps WOFF when it is selected, else picks WOFF2. */
export function chooseTarget(choice: Target | 'webfont'): void {
  if (convertBusy()) return;
  if (choice === 'webfont') {
    if (convertState.target !== 'woff' && convertState.target !== 'woff2') convertState.target = 'woff2';
  } else {
    convertState.target = choice;
  }
}

export function convertRequest(): commands.ConvertRequest {
  const options = effectiveConvertOptions();
  return {
    paths: engineInputs(convertState.files),
    target: convertState.target,
    out_dir: convertState.outputDir,
    report: commands.reportPathIn(convertState.outputDir, 'convert'),
    compress_kerning: options.compressKerning,
    legacy_kern: options.legacyKern,
    relink_family: options.relinkFamily,
    subset: options.subset ?? null,
    instance: null
  };
}

/** The Convert button. */
export async function startConvert(opener: HTMLElement | null = null): Promise<void> {
  if (convertBusy() || goodFiles(convertState.files).length === 0 || !convertState.outputDir) return;
  if (!requestRightsConfirmation(() => void startConvert(opener), opener)) return;
  const request = convertRequest();
  Object.assign(convertState, {
    starting: true,
    phase: 'reading',
    crash: null,
    startError: null,
    cancelSummary: null,
    reportPath: null,
    runCounts: { converted: 0, failed: 0 },
    cancelled: false
  });
  for (const row of convertState.files) {
    row.runError = null;
    if (row.status !== 'failed') row.status = 'reading';
  }
  try {
    await convertRouter.start(() => commands.convert(request));
  } catch (error) {
    convertState.phase = 'idle';
    for (const row of convertState.files) if (row.status === 'reading') row.status = 'ready';
    convertState.startError = toErrorPayload(error);
  } finally {
    convertState.starting = false;
  }
}

export function cancelRun(): void {
  const runId = convertState.runId;
  if (runId === null) return;
  convertState.cancelled = true;
  commands.cancel(runId).catch(() => {});
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const rowAt = (path: unknown) => convertState.files.find((row) => row.path === path);

export function onProgress(event: RunProgress): void {
  switch (event.event) {
    case 'read': {
      convertState.phase = 'reading';
      convertState.progress = { index: num(event.index), total: num(event.total) };
      const row = rowAt(event.path);
      if (row) row.status = 'reading';
      break;
    }
    case 'planned':
      convertState.phase = 'converting';
      convertState.progress = { index: 0, total: num(event.total) };
      for (const row of convertState.files) if (row.status === 'reading') row.status = 'converting';
      break;
    case 'converted': {
      convertState.progress = { index: num(event.index), total: num(event.total) };
      const failed = event.status === 'error';
      if (failed) convertState.runCounts.failed += 1;
      else convertState.runCounts.converted += 1;
      const row = rowAt(event.path);
      if (row) {
        row.status = failed ? 'failed' : 'done';
        row.runError =
          failed && typeof event.error === 'string'
            ? { code: event.error, params: isObject(event.params) ? event.params : {} }
            : null;
        row.runFaces =
          typeof event.faces === 'number' && typeof event.failed_faces === 'number'
            ? { faces: event.faces, failed: event.failed_faces }
            : null;
      }
      break;
    }
    case 'report_failed':
      convertState.startError = {
        code: typeof event.code === 'string' ? event.code : 'sidecar_unavailable',
        params: isObject(event.params) ? event.params : {}
      };
      convertState.phase = 'idle';
      break;
    case 'done':
      if (typeof event.report === 'string') {
        convertState.phase = 'done';
        convertState.reportPath = event.report;
        recordRecentReport(event.report);
      }
      break;
  }
}

export function onFinished(event: RunFinished): void {
  if (convertState.reportPath === null) {
    if (convertState.cancelled || event.cancelled === true) {
      const reached = convertState.phase === 'converting' ? convertState.progress.index : 0;
      convertState.cancelSummary = {
        converted: convertState.runCounts.converted,
        failed: convertState.runCounts.failed,
        skipped: Math.max(0, convertState.progress.total - reached)
      };
    } else if (convertState.startError === null) {
      convertState.crash = { stderr: typeof event.stderr === 'string' ? event.stderr : '' };
    }
  }
  for (const row of convertState.files) {
    if (row.status === 'reading' || row.status === 'converting') row.status = 'ready';
  }
  convertState.runId = null;
  convertState.starting = false;
  if (convertState.reportPath === null) convertState.phase = 'idle';
}

/** The text of Copy details: the crash's standard error, else the start error as JSON. */
export function detailsText(): string {
  if (convertState.crash) return convertState.crash.stderr;
  if (convertState.startError) return JSON.stringify(convertState.startError, null, 2);
  return '';
}

export function copyDetails(): void {
  copyToClipboard(detailsText());
}

setRunHandlers('convert', { progress: onProgress, finished: onFinished });
