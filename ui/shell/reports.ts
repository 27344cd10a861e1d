// Loading the report history for the Reports panel.
import { readReport, toErrorPayload, type ErrorPayload } from '../commands';
import { formatDateTime, t } from '../messages';
import { readRecentReports, reportKind } from '../state/stores.svelte';

export type HistoryEntry =
  | { path: string; state: 'loading' }
  | { path: string; state: 'missing' }
  | { path: string; state: 'error'; error: ErrorPayload }
  | { path: string; state: 'loaded'; report: Record<string, unknown> };

export { fileName } from '../commands/values';

export function loadingEntries(): HistoryEntry[] {
  return readRecentReports().map((path) => ({ path, state: 'loading' }));
}

export async function loadEntries(
  paths: string[],
  read: (path: string) => Promise<unknown> = readReport
): Promise<HistoryEntry[]> {
  return Promise.all(
    paths.map(async (path): Promise<HistoryEntry> => {
      try {
        const report = await read(path);
        if (report === null || typeof report !== 'object' || Array.isArray(report)) {
          return { path, state: 'error', error: { code: 'unreadable_payload', params: {} } };
        }
        return { path, state: 'loaded', report: report as Record<string, unknown> };
      } catch (rejection) {
        const error = toErrorPayload(rejection);
        return error.code === 'report_missing' ? { path, state: 'missing' } : { path, state: 'error', error };
      }
    })
  );
}

/** The one-line summary of a loaded report. */
export function reportSummary(report: Record<string, unknown>): string {
  const kind = reportKind(report);
  if (kind === 'subset') return t('subset.report_title');
  if (kind === 'transfer') return t('report.transfer_history', { count: 1 });
  const items = Array.isArray(report.items) ? report.items : [];
  const count = items.filter(
    (item) => !(item !== null && typeof item === 'object' && (item as Record<string, unknown>).status === 'error')
  ).length;
  if (kind === 'family') return t(count === 1 ? 'report.family_history_one' : 'report.family_history', { count });
  return t(count === 1 ? 'report.subtitle_one' : 'report.subtitle', { count });
}

export function reportDate(report: Record<string, unknown>): string {
  const created = report.created;
  return typeof created === 'string' || typeof created === 'number' ? formatDateTime(created).date : '';
}

export function reportFolder(report: Record<string, unknown>): string {
  return typeof report.output_dir === 'string' ? report.output_dir : '';
}
