// The Subset workflow end to end with the real engine: a real font is dropped, two glyphs are
// picked, the engine's plan adds what the font needs, the subset is written and verified, and
// the written font holds exactly the planned glyphs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, post, slowWait } from './harness.mjs';

const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

test('a real font is subset by the engine and the output holds the planned glyphs', async () => {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'subset-run-'));
  const source = path.join(dir, 'Sans.ttf');
  copyFileSync(FONT, source);
  const out = path.join(dir, 'out');
  mkdirSync(out);
  const app = await openApp();
  try {
    const { page, harness } = app;
    await page.getByRole('button', { name: 'Subset', exact: true }).click();
    const workflow = page.getByTestId('page-subset');
    await post(harness, '/drag', { type: 'drop', paths: [source], x: 10, y: 10 });
    await workflow.getByText(/DejaVu Sans Book Glyphs in the font: \S+/).waitFor();
    const grid = page.getByTestId('glyph-grid');
    await grid.locator('svg path').first().waitFor();

    await workflow.getByLabel('Sample text').fill('Ab');
    await workflow.getByRole('button', { name: 'Add characters' }).click();
    const summary = page.getByTestId('subset-summary');
    await summary.getByText('2 selected').waitFor();
    const retained = await summary.getByText(/ in the subset$/).textContent();
    const count = Number(retained.split(' ')[0]);
    assert.ok(count >= 3, retained); // .notdef comes along

    await post(harness, '/dialog', out);
    await workflow.getByRole('button', { name: 'Choose folder…' }).click();
    await page.waitForFunction((d) => document.querySelector('.subset-field input[readonly]')?.value === d, out);
    await workflow.getByRole('button', { name: 'Save subset' }).click();
    await page.getByTestId('rights-confirmation-check').check();
    await page.getByTestId('rights-confirmation-continue').click();
    await workflow.getByText(`Subset saved. Glyphs: ${count}.`).waitFor({ timeout: slowWait });

    const output = path.join(out, 'Sans-subset.ttf');
    assert.ok(existsSync(output));
    const glyphs = JSON.parse(
      execFileSync('/usr/bin/python3', [
        '-c',
        'import json,sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\n' +
          'print(json.dumps({"order": f.getGlyphOrder(), "cmap": sorted(f.getBestCmap())}))',
        output
      ]).toString()
    );
    assert.equal(glyphs.order.length, count);
    assert.ok(glyphs.cmap.includes(0x41) && glyphs.cmap.includes(0x62), JSON.stringify(glyphs.cmap));
    execFileSync('ots-sanitize', [output]);

    await workflow.getByRole('button', { name: 'View report' }).click();
    const region = page.getByTestId('report-region');
    await region.getByTestId('report-title').getByText('Subset').waitFor();
    const report = JSON.parse(readFileSync(path.join(out, 'Sans-subset-report.json'), 'utf8'));
    assert.equal(report.operation, 'subset');
    assert.equal(report.items[0].output, output);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
