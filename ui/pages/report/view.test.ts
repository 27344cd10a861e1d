// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({ readReport: vi.fn(), reveal: vi.fn(), revealMany: vi.fn(), printReport: vi.fn() }));
vi.mock('../../commands', async (original) => ({ ...(await original<typeof import('../../commands')>()), ...native }));

import { errorMessage, errorRemedy } from '../../messages';
import ReportView from './ReportView.svelte';

let view: ReturnType<typeof mount> | null = null;
const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};

async function show(path: string) {
  view = mount(ReportView, { target: document.body, props: { path, onClose: () => {} } });
  await settle();
}

const report = {
  version: 1,
  operation: 'convert',
  created: '2025-03-05T12:00:00Z',
  target_format: 'woff2',
  output_dir: '/out',
  items: [
    { source: '/in/a.otf', output: '/out/a.woff2', status: 'ok', tier: 'repack', notes: [], properties: [
        { key: 'glyph_count', before: 1200, after: 1200, verdict: 'same', preserved: true },
        { key: 'cmap', before: 900, after: 900, verdict: 'same', preserved: true }
      ] },
    { source: '/in/b.ttc', status: 'error', notes: [{ code: 'corrupt_table', params: { table: 'head', face: 2, faces: 3 } }] }
  ]
};

beforeEach(() => {
  document.body.innerHTML = '';
  for (const fn of Object.values(native)) fn.mockReset();
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
});

describe('report view', () => {
  it.each([
    [{ code: 'report_missing', params: {} }, 'This report file could not be found'],
    [{ code: 'report_read_limit', params: {} }, errorMessage('report_read_limit') + errorRemedy('report_read_limit')],
    ['no code', errorMessage('sidecar_unavailable') + errorRemedy('sidecar_unavailable')]
  ])('shows an empty state for %j', async (rejection, text) => {
    native.readReport.mockRejectedValueOnce(rejection);
    await show('/out/report.json');
    const empty = document.querySelector('.report-empty');
    expect(empty?.textContent?.replace(/\s+/g, '')).toContain(text.replace(/\s+/g, ''));
    expect(empty?.querySelector('button')?.textContent).toContain('Back');
    expect(document.querySelector('.report-item')).toBeNull();
  });

  it('opens an ok item, shows a failed face with its remedy and reports a failed reveal', async () => {
    native.readReport.mockResolvedValueOnce(report);
    native.reveal.mockRejectedValueOnce('no file manager');
    await show('/out/report.json');
    expect(document.querySelector('[data-testid="report-title"]')?.textContent).toBe('1 font converted');
    const [ok, failed] = [...document.querySelectorAll('.report-item')];
    expect(ok.querySelector('.item-collapsed')?.textContent).toMatch(/a\.woff2.*1,200 glyphs · 0 kerning pairs.*Repack/s);
    (ok.querySelector('.item-collapsed') as HTMLButtonElement).click();
    flushSync();
    expect(ok.classList.contains('item-open')).toBe(true);
    expect([...ok.querySelectorAll('tr.compact-print')].map((r) => r.getAttribute('data-key'))).toEqual(['cmap']);
    expect(failed.querySelector('[data-testid="item-error"]')?.textContent).toMatch(/Face 2 of 3.*could not be read.*damaged/s);

    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Show output')!;
    button.click();
    await settle();
    expect(native.reveal).toHaveBeenCalledWith('/out/a.woff2');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('The files could not be shown in their folder.');
  });
});
