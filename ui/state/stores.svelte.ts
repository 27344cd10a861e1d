// The page's observable stores; they live as long as the page.
import type { ErrorPayload } from '../commands/errors';
import type {
  FamilyEdit,
  FamilyGroup,
  FamilyInspectedError,
  FamilyFaceFacts,
  FamilyMergeUndo,
  FamilyPlan,
  InstalledFontScan,
  MarkerDecision
} from '../commands/family';
import * as storage from './storage';
import type { Layout, Mode } from './storage';

export type Tab = 'convert' | 'family' | 'transfer' | 'subset';
type Counts<K extends string> = Record<K, number>;

export interface ConvertFile {
  path: string;
  inspected: Record<string, unknown> | null;
  status: 'reading' | 'ready' | 'failed' | 'converting' | 'done';
  engineInput: boolean;
  extractedFrom: string | null;
  runError: ErrorPayload | null;
  runFaces: { faces: number; failed: number } | null;
}

export interface FamilyFileEntry {
  path: string;
  inspected: FamilyFaceFacts | FamilyInspectedError | null;
  status: 'reading' | 'ready' | 'failed' | 'writing' | 'done';
  extractedFrom: string | null;
}

export interface TransferInputState {
  candidates: { path: string; extracted_from: string | null }[];
  failures: { path: string; code: string; params: Record<string, unknown> }[];
  resolving: boolean;
  empty: boolean;
  action_error: ErrorPayload | null;
}

export const initialAppState = () => ({
  activeTab: 'convert' as Tab,
  reportOrigin: 'convert' as Tab,
  settingsOpen: false,
  settingsReturnFocus: null as HTMLElement | null
});

export const initialViewState = () => ({ mode: 'basic' as Mode, layout: 'tiles' as Layout });

export const initialConvertState = () => ({
  files: [] as ConvertFile[],
  target: 'otf' as 'otf' | 'ttf' | 'woff2' | 'woff',
  outputDir: '',
  outputMode: 'default' as 'default' | 'adjacent' | 'custom',
  options: { compressKerning: true, relinkFamily: true, legacyKern: false, subset: null as unknown },
  runId: null as string | null,
  starting: false,
  adding: false,
  phase: 'idle' as 'idle' | 'reading' | 'converting' | 'done',
  progress: { index: 0, total: 0 },
  reportPath: null as string | null,
  crash: null as { stderr: string } | null,
  cancelled: false,
  cancelSummary: null as Counts<'converted' | 'failed' | 'skipped'> | null,
  runCounts: { converted: 0, failed: 0 },
  startError: null as ErrorPayload | null,
  dropError: null as ErrorPayload | null,
  viewReportPath: null as string | null
});

export const initialFamilyState = () => ({
  files: [] as FamilyFileEntry[],
  edits: [] as FamilyEdit[],
  groups: [] as FamilyGroup[],
  mergeUndo: null as FamilyMergeUndo | null,
  markerDecisions: {} as Record<string, MarkerDecision>,
  installedScan: null as InstalledFontScan | null,
  plan: null as FamilyPlan | null,
  planStale: false,
  outputDir: '',
  outputMode: 'default' as 'default' | 'adjacent' | 'custom',
  runId: null as string | null,
  phase: 'idle' as 'idle' | 'reading' | 'planning' | 'writing' | 'done',
  progress: { index: 0, total: 0 },
  writeStage: 'preflight' as 'preflight' | 'write',
  currentPath: null as string | null,
  reportPath: null as string | null,
  adding: false,
  starting: false,
  cancelled: false,
  cancelSummary: null as Counts<'written' | 'failed' | 'skipped'> | null,
  runCounts: { written: 0, failed: 0 },
  result: null as Counts<'written' | 'failed'> | null,
  crash: null as { stderr: string } | null,
  startError: null as ErrorPayload | null,
  scanError: null as ErrorPayload | null,
  dropError: null as ErrorPayload | null,
  planError: null as ErrorPayload | null,
  selectedFaceId: null as string | null,
  scanInProgress: false
});

export const transferInputState = (): TransferInputState => ({
  candidates: [],
  failures: [],
  resolving: false,
  empty: false,
  action_error: null
});

export const initialTransferState = () => ({
  sourcePath: null as string | null,
  targetPath: null as string | null,
  source: null as Record<string, unknown> | null,
  target: null as Record<string, unknown> | null,
  sourceInput: transferInputState(),
  targetInput: transferInputState(),
  matches: null as Record<string, unknown> | null,
  choices: {
    explicit_kerning: false,
    class_kerning: false,
    advance_widths: false,
    sidebearings: false,
    line_metrics: false
  },
  overrides: [] as Record<string, unknown>[],
  outputDir: '',
  outputMode: 'default' as 'default' | 'adjacent' | 'custom',
  scrollTop: 0,
  plan: null as Record<string, unknown> | null,
  preview: null as Record<string, unknown> | null,
  phase: 'idle' as 'idle' | 'inspecting' | 'planning' | 'previewing' | 'writing' | 'done',
  reportPath: null as string | null,
  outputPath: null as string | null,
  inspectingError: null as ErrorPayload | null,
  planError: null as ErrorPayload | null,
  previewError: null as ErrorPayload | null,
  writeError: null as ErrorPayload | null,
  starting: false,
  runId: null as string | null,
  writeStage: 'idle' as 'idle' | 'reading' | 'writing' | 'verifying' | 'reporting',
  cancelled: false,
  cancelSummary: null as { output: string | null; verified: boolean } | null,
  crash: null as { stderr: string; output: string | null; verified: boolean } | null
});

export const initialSubsetState = () => ({
  inventory: null as Record<string, unknown> | null,
  selected: [] as string[],
  stylisticSets: null as string[] | null,
  search: '',
  selectedOnly: false,
  page: 0,
  outlines: {} as Record<string, unknown>,
  plan: null as Record<string, unknown> | null,
  loading: false,
  planning: false,
  drawing: false,
  writing: false,
  error: null as ErrorPayload | null,
  drawingError: null as ErrorPayload | null,
  outputDir: '',
  target: 'desktop' as 'desktop' | 'woff' | 'woff2',
  result: null as { output: string; report: string; verified: boolean; glyph_count: number } | null,
  viewReport: false
});

export const initialRightsConfirmation = () => ({
  confirmed: false,
  pending: null as (() => void) | null,
  opener: null as HTMLElement | null
});

export const appState = $state(initialAppState());
export const viewState = $state(initialViewState());
export const convertState = $state(initialConvertState());
export const familyState = $state(initialFamilyState());
export const transferState = $state(initialTransferState());
export const subsetState = $state(initialSubsetState());
export const rightsConfirmation = $state(initialRightsConfirmation());
export const familyGroupConfirmations = $state({} as Record<string, string>);

/** Test hook: every store back to its initial values. */
export function resetStoresForTests(): void {
  Object.assign(appState, initialAppState());
  Object.assign(viewState, initialViewState());
  Object.assign(convertState, initialConvertState());
  Object.assign(familyState, initialFamilyState());
  Object.assign(transferState, initialTransferState());
  Object.assign(subsetState, initialSubsetState());
  Object.assign(rightsConfirmation, initialRightsConfirmation());
  for (const key of Object.keys(familyGroupConfirmations)) delete familyGroupConfirmations[key];
}

export function convertBusy(): boolean {
  return convertState.adding || convertState.starting || convertState.runId !== null;
}

/** Whether any workflow is adding, starting or running (disables the mode buttons). */
export function anyWorkflowBusy(): boolean {
  return (
    convertBusy() ||
    familyState.adding ||
    familyState.starting ||
    familyState.runId !== null ||
    transferState.starting ||
    transferState.runId !== null
  );
}

export function effectiveConvertOptions() {
  if (viewState.mode === 'basic') {
    return { compressKerning: false, relinkFamily: false, legacyKern: false, subset: null as unknown };
  }
  return { ...convertState.options };
}

export const readRecentReports = storage.readRecentReports;
export const recordRecentReport = storage.recordRecentReport;

export function loadViewPreferences(): void {
  Object.assign(viewState, storage.readViewPreferences());
}

export function saveViewPreferences(): void {
  storage.writeViewPreferences(viewState);
}

export function loadRightsConfirmation(): void {
  if (storage.readRightsConfirmed()) rightsConfirmation.confirmed = true;
}

/** True when the write may go on; otherwise the write waits for the confirmation dialog. */
export function requestRightsConfirmation(action: () => void, opener: HTMLElement | null): boolean {
  if (rightsConfirmation.confirmed) return true;
  rightsConfirmation.opener = opener;
  rightsConfirmation.pending = action;
  return false;
}

export function confirmRights(now: Date = new Date()): void {
  rightsConfirmation.confirmed = true;
  storage.writeRightsConfirmed(now);
  const action = rightsConfirmation.pending;
  rightsConfirmation.pending = null;
  action?.();
}

/**
 * Whether a write waits for the rights confirmation. Native file drops still reach the page under
 * the modal dialog; the pages take none then, so Continue writes the inputs the user asked for.
 */
export function awaitingRightsConfirmation(): boolean {
  return rightsConfirmation.pending !== null;
}

export function dismissRightsConfirmation(): void {
  rightsConfirmation.pending = null;
}

export type ReportKind = 'transfer' | 'family' | 'subset' | 'convert';

export function reportKind(report: unknown): ReportKind {
  const r = report !== null && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  if (r.version === 3 && r.operation === 'transfer') return 'transfer';
  if (r.version === 2 && r.operation === 'family_repair') return 'family';
  if (r.version === 1 && r.operation === 'subset') return 'subset';
  return 'convert';
}

export function openReport(path: string, report: unknown): void {
  const kind = reportKind(report);
  appState.reportOrigin = kind;
  appState.activeTab = kind;
  convertState.viewReportPath = path;
}

let familyReplan: () => void = () => {};

/** The Family page registers how it requests a fresh plan. */
export function setFamilyReplan(replan: () => void): void {
  familyReplan = replan;
}

export function returnFromReport(tab: Tab): void {
  convertState.viewReportPath = null;
  if (tab === 'subset') {
    subsetState.viewReport = false;
    appState.activeTab = 'subset';
    return;
  }
  const store = tab === 'family' ? familyState : tab === 'transfer' ? transferState : convertState;
  if (store.phase === 'done') store.phase = 'idle';
  appState.activeTab = tab;
  if (tab === 'family') replanIfStale();
}

export function replanIfStale(): void {
  if (familyState.planStale && !familyState.starting && familyState.runId === null && familyState.phase === 'idle') {
    familyReplan();
  }
}

/** Choosing a tab in the shell. */
export function chooseTab(tab: Tab): void {
  if (tab === 'transfer') viewState.mode = 'advanced';
  appState.activeTab = tab;
  appState.reportOrigin = tab;
  convertState.viewReportPath = null;
  if (tab === 'subset') subsetState.viewReport = false;
}

export function chooseMode(mode: Mode): void {
  viewState.mode = mode;
  if (mode === 'basic' && appState.activeTab === 'transfer') appState.activeTab = 'convert';
  saveViewPreferences();
}

export function chooseLayout(layout: Layout): void {
  viewState.layout = layout;
  saveViewPreferences();
}
