// Typed wrappers of the 26 application commands and the shell services the page uses.
import { callCommand, callService, listen, type EventHandler, type Unlisten } from './bridge';

export { toErrorPayload, refusalToInspectedError, type ErrorPayload } from './errors';
export { RunRouter, TransferEventRouter, type RoutedItem } from './router';
export type * from './family';
import type { FamilyCandidate, FamilyFaceFacts, FamilyInspectedError, FamilyPlan, FamilySession, FamilyWriteRequest, InstalledFontScan } from './family';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = Record<string, unknown>;
export type Workflow = 'convert' | 'family' | 'transfer';
export type RunId = string;

export interface AppIdentity {
  product_name: string;
  version: string;
  publisher: string;
  bundle_identifier: string;
  platform: string;
  architecture: string;
  engine_version: string;
  release_url: string | null;
  update_check_available: boolean;
}

export type UpdateCheckResult =
  | { status: 'current'; version: string }
  | { status: 'available'; version: string; download_url: string }
  | { status: 'failed'; code: string };

export interface DropRefusal {
  path: string;
  error: { code: string; params?: JsonObject | null };
}

export interface DropResolution {
  fonts: string[];
  extracted: string[];
  refused: DropRefusal[];
}

export interface ConvertRequest {
  paths: string[];
  target: 'otf' | 'ttf' | 'woff2' | 'woff';
  out_dir: string;
  report: string;
  compress_kerning: boolean;
  legacy_kern: boolean;
  relink_family: boolean;
  subset: unknown;
  instance: null;
}

export interface RunProgress {
  run_id: string;
  event: string;
  [field: string]: unknown;
}

export interface RunFinished {
  run_id: string;
  code: number | null;
  stderr: string;
  cancelled: boolean;
}

/** The report path a workflow puts into its write request. */
export function reportPathIn(outputDir: string, workflow: Workflow): string {
  const name = { convert: 'report.json', family: 'family-report.json', transfer: 'transfer-report.json' }[workflow];
  return `${outputDir}/${name}`;
}

export const appIdentity = () => callCommand('app_identity') as Promise<AppIdentity>;
export const thirdPartyNotices = () => callCommand('third_party_notices') as Promise<string>;
export const updateCheck = () => callCommand('update_check') as Promise<UpdateCheckResult>;
export const defaultOutputDir = () => callCommand('default_output_dir') as Promise<string>;
export const adjacentOutputDir = (path: string, workflow: Workflow) =>
  callCommand('adjacent_output_dir', { path, workflow }) as Promise<string>;
export const cancel = (runId: RunId) => callCommand('cancel', { runId }) as Promise<boolean>;
export const reveal = (path: string) => callCommand('reveal', { path }) as Promise<null>;
export const revealMany = (paths: string[]) => callCommand('reveal_many', { paths }) as Promise<null>;
export const printReport = () => callCommand('print_report') as Promise<null>;
export const convert = (request: ConvertRequest) => callCommand('convert', { request }) as Promise<RunId>;
export const readReport = (path: string) => callCommand('read_report', { path }) as Promise<JsonObject>;
export const inspect = (paths: string[]) => callCommand('inspect', { paths }) as Promise<JsonObject[]>;
export const subsetRead = (action: 'inspect' | 'glyphs' | 'plan', request: JsonObject) =>
  callCommand('subset_read', { action, request }) as Promise<JsonObject>;
export const subsetWrite = (request: JsonObject) => callCommand('subset_write', { request }) as Promise<JsonObject>;
export const resolve = (paths: string[]) => callCommand('resolve', { paths }) as Promise<DropResolution>;
export const familyInspect = (path: string) =>
  callCommand('family_inspect', { paths: [path] }) as Promise<(FamilyFaceFacts | FamilyInspectedError)[]>;
export const familyDetect = (faces: FamilyFaceFacts[]) =>
  callCommand('family_detect', { faces }) as Promise<FamilyCandidate[]>;
export const installedFonts = () => callCommand('installed_fonts') as Promise<InstalledFontScan>;
export const familyPlan = (session: FamilySession) => callCommand('family_plan', { session }) as Promise<FamilyPlan>;
export const familyWrite = (request: FamilyWriteRequest) => callCommand('family_write', { request }) as Promise<RunId>;
export const transferInspect = (source: string, target: string) =>
  callCommand('transfer_inspect', { source, target }) as Promise<JsonObject>;
export const transferPlan = (session: JsonObject) => callCommand('transfer_plan', { session }) as Promise<JsonObject>;
export const transferPreview = (session: JsonObject) =>
  callCommand('transfer_preview', { session }) as Promise<JsonObject>;
export const transferPreviewFont = (preview: JsonObject, role: 'now' | 'after') =>
  callCommand('transfer_preview_font', { preview, role }) as Promise<Uint8Array>;
export const transferCleanupPreview = () => callCommand('transfer_cleanup_preview') as Promise<null>;
export const transferWrite = (request: { session: JsonObject; out_dir: string; report: string }) =>
  callCommand('transfer_write', { request }) as Promise<RunId>;

// Shell services.

export interface DialogOptions {
  multiple: boolean;
  directory: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export function openDialog(options: DialogOptions): Promise<string | string[] | null> {
  const args: Record<string, unknown> = {
    multiple: options.multiple,
    directory: options.directory,
    filters: options.filters ?? []
  };
  if (options.defaultPath) args.defaultPath = options.defaultPath;
  return callService('dialog', 'open', args) as Promise<string | string[] | null>;
}

/** A dialog answer as a list of paths (null: none, one text: a list of one). */
export function dialogPaths(answer: string | string[] | null): string[] {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export const openUrl = (url: string) => callService('opener', 'open_url', { url }) as Promise<null>;

export interface WindowGeometry {
  cursor: { x: number; y: number };
  inner_position: { x: number; y: number };
  scale_factor: number;
}

export const windowGeometry = () => callService('window', 'geometry') as Promise<WindowGeometry>;

export interface DragEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

export const onDrag = (handler: (event: DragEvent) => void): Promise<Unlisten> =>
  listen('brelvane://drag', handler as EventHandler);

// Run events, one listen wrapper per event name.
const on = (name: string) => (handler: EventHandler) => listen(name, handler);
export const onEngineProgress = on('engine://progress');
export const onEngineFinished = on('engine://finished');
export const onFamilyProgress = on('family://progress');
export const onFamilyFinished = on('family://finished');
export const onTransferProgress = on('transfer://progress');
export const onTransferFinished = on('transfer://finished');
