import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, screenshot } from './harness.mjs';

test('the report history lists readable and missing reports and opens one', async () => {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'reports-'));
  const out = path.join(dir, 'Converted');
  mkdirSync(out);
  const report = path.join(out, 'report.json');
  writeFileSync(
    report,
    JSON.stringify({
      version: 1,
      operation: 'convert',
      created: '2025-03-05T12:00:00Z',
      output_dir: out,
      items: [{ status: 'converted' }, { status: 'converted' }, { status: 'error' }]
    })
  );
  const missing = path.join(dir, 'Gone', 'family-report.json');

  const app = await openApp();
  try {
    const { page } = app;
    await page.evaluate((paths) => localStorage.setItem('recent-reports', JSON.stringify(paths)), [report, missing]);
    await page.reload();
    await page.getByTestId('reports-entry').click();
    const panel = page.getByTestId('reports-panel');
    await panel.getByText('2 fonts converted').waitFor();
    assert.equal(await panel.getByText('5 March 2025').count(), 1);
    assert.equal(await panel.getByText(out, { exact: true }).count(), 1);
    const gone = panel.locator('.report-entry.missing');
    assert.equal(await gone.count(), 1);
    assert.match(await gone.textContent(), /family-report\.json.*This report file could not be found/);
    assert.equal(await gone.isDisabled(), true);
    await screenshot(page, 'reports');

    await panel.getByText('2 fonts converted').click();
    assert.equal(await page.getByTestId('reports-panel').count(), 0);
    const region = page.getByTestId('report-region');
    await region.getByTestId('report-title').getByText('2 fonts converted').waitFor();
    assert.equal(await region.getByTestId('report-location').textContent(), out);
    assert.equal(await page.getByTestId('tab-convert').getAttribute('aria-pressed'), 'true');
    await region.getByRole('button', { name: 'Back to Convert' }).click();
    await page.getByTestId('page-convert').waitFor();
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
