import { describe, expect, it } from 'vitest';
import { fileName, loadEntries, reportDate, reportSummary } from './reports';

describe('report history entries', () => {
  it('tells missing reports from other failures and keeps the history order', async () => {
    const answers: Record<string, () => Promise<unknown>> = {
      '/a/report.json': async () => ({ version: 1, operation: 'convert', items: [] }),
      '/b/report.json': async () => Promise.reject({ code: 'report_missing', params: {} }),
      '/c/report.json': async () => Promise.reject({ code: 'report_read_limit', params: { bytes: 9 } }),
      '/d/report.json': async () => Promise.reject('plain failure'),
      '/e/report.json': async () => [1, 2]
    };
    const entries = await loadEntries(Object.keys(answers), (path) => answers[path]());
    expect(entries.map((e) => [e.path, e.state])).toEqual([
      ['/a/report.json', 'loaded'],
      ['/b/report.json', 'missing'],
      ['/c/report.json', 'error'],
      ['/d/report.json', 'error'],
      ['/e/report.json', 'error']
    ]);
    expect(entries[2]).toMatchObject({ error: { code: 'report_read_limit', params: { bytes: 9 } } });
    expect(entries[3]).toMatchObject({ error: { code: 'sidecar_unavailable', params: {} } });
  });

  it.each([
    [{ version: 1, operation: 'subset' }, 'Subset'],
    [{ version: 3, operation: 'transfer', items: [] }, 'Transfer to a new copy'],
    [{ version: 2, operation: 'family_repair', items: [{ status: 'repaired' }] }, 'Family repair of 1 font'],
    [{ version: 2, operation: 'family_repair', items: [{ status: 'error' }, {}, {}] }, 'Family repair of 2 fonts'],
    [{ version: 1, items: [{ status: 'converted' }, { status: 'error' }] }, '1 font converted'],
    [{ version: 1 }, '0 fonts converted']
  ])('summary of %j', (report, summary) => {
    expect(reportSummary(report)).toBe(summary);
  });

  it('takes the file name after the last slash and the date of the report', () => {
    expect(fileName('/Users/a/Converted Fonts/report.json')).toBe('report.json');
    expect(reportDate({ created: new Date(2025, 2, 5, 12).toISOString() })).toBe('5 March 2025');
    expect(reportDate({})).toBe('');
  });
});
