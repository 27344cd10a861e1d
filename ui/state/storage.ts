// The page's three local-storage keys; every storage failure is swallowed.

export const RECENT_REPORTS_KEY = 'recent-reports';
export const VIEW_KEY = 'brelvane-workflow-view-v1';
export const RIGHTS_KEY = 'brelvane-font-rights-confirmation-v1';
export const RECENT_REPORTS_LIMIT = 20;

export type Mode = 'basic' | 'advanced';
export type Layout = 'tiles' | 'list';

let override: Storage | null | undefined;

/** Test hook: use this storage (null: none) instead of the web view's. */
export function useStorageForTests(storage: Storage | null | undefined): void {
  override = storage;
}

function storage(): Storage | null {
  if (override !== undefined) return override;
  return globalThis.localStorage ?? null;
}

function readJson(key: string): unknown {
  try {
    const text = storage()?.getItem(key) ?? null;
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function write(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // the stored copy is lost; the page keeps its own
  }
}

export function readRecentReports(): string[] {
  const value = readJson(RECENT_REPORTS_KEY);
  if (!Array.isArray(value)) return [];
  return value.filter((entry): entry is string => typeof entry === 'string');
}

export function recordRecentReport(path: string): void {
  const history = readRecentReports().filter((entry) => entry !== path);
  history.unshift(path);
  write(RECENT_REPORTS_KEY, history.slice(0, RECENT_REPORTS_LIMIT));
}

export function readViewPreferences(): { mode?: Mode; layout?: Layout } {
  const value = readJson(VIEW_KEY);
  const result: { mode?: Mode; layout?: Layout } = {};
  if (value === null || typeof value !== 'object') return result;
  const { mode, layout } = value as Record<string, unknown>;
  if (mode === 'basic' || mode === 'advanced') result.mode = mode;
  if (layout === 'tiles' || layout === 'list') result.layout = layout;
  return result;
}

export function writeViewPreferences(view: { mode: Mode; layout: Layout }): void {
  write(VIEW_KEY, { mode: view.mode, layout: view.layout });
}

export function readRightsConfirmed(): boolean {
  const value = readJson(RIGHTS_KEY);
  return value !== null && typeof value === 'object' && (value as Record<string, unknown>).version === 1;
}

export function writeRightsConfirmed(at: Date): void {
  write(RIGHTS_KEY, { version: 1, confirmed_at: at.toISOString() });
}
