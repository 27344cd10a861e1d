// The Subset page through the harness, with a stand-in for the engine's subset verb: a font is
// dropped, glyphs are picked in the grid and through a text, a stylistic set is left out, the
// plan is read, the subset is written as WOFF2 and its report is opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { openApp, screenshot, post } from './harness.mjs';

const buildDir = process.env.BRELVANE_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../build');
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

/** A copy of the harness whose resources folder holds the stand-in engine. */
function harnessWithStandIn(dir) {
  const harness = path.join(dir, 'brelvane-harness');
  copyFileSync(process.env.BRELVANE_HARNESS ?? path.join(buildDir, 'brelvane-harness'), harness);
  chmodSync(harness, 0o755);
  const engineDir = path.join(dir, 'resources', 'engine', 'cindral');
  mkdirSync(engineDir, { recursive: true });
  const log = path.join(dir, 'requests.jsonl');
  const script = path.join(import.meta.dirname, 'subset-engine.mjs');
  const engine = path.join(engineDir, 'cindral');
  const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
  writeFileSync(
    engine,
    `#!/bin/sh\nSUBSET_ENGINE_LOG=${quote(log)} exec ${quote(process.execPath)} ${quote(script)} "$@"\n`
  );
  chmodSync(engine, 0o755);
  return { harness, log };
}

const requests = (log, action) =>
  readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((entry) => entry.action === action)
    .map((entry) => entry.request);

test('a dropped font is subset from the grid and a text, written as WOFF2 and reported', async () => {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'subset-page-'));
  const source = path.join(dir, 'Sample.ttf');
  copyFileSync(FONT, source);
  const out = path.join(dir, 'out');
  mkdirSync(out);
  const { harness: exe, log } = harnessWithStandIn(dir);
  const before = process.env.BRELVANE_HARNESS;
  process.env.BRELVANE_HARNESS = exe;
  const app = await openApp();
  if (before === undefined) delete process.env.BRELVANE_HARNESS;
  else process.env.BRELVANE_HARNESS = before;
  try {
    const { page, harness } = app;
    await page.getByRole('button', { name: 'Subset', exact: true }).click();
    const workflow = page.getByTestId('page-subset');
    await workflow.getByText('Choose one font to subset').waitFor();

    // Two files are refused; one font is read and its first page drawn.
    await post(harness, '/drag', { type: 'drop', paths: [source, source], x: 10, y: 10 });
    await workflow.getByText('Subset works on one font at a time.').waitFor();
    await post(harness, '/drag', { type: 'drop', paths: [source], x: 10, y: 10 });
    await workflow.getByText('Stand-in Sans Regular Glyphs in the font: 56').waitFor();
    const grid = page.getByTestId('glyph-grid');
    await grid.locator('svg path').first().waitFor();
    assert.equal(await grid.getByTestId('glyph').count(), 48);
    assert.equal(await workflow.getByTestId('subset-page').textContent(), 'Page 1 of 2');
    assert.equal(await grid.getByRole('button', { name: 'space U+0020' }).locator('.glyph-placeholder').textContent(), '\u2014');

    // Grid clicks, then a text; a character the font lacks is counted.
    await grid.getByRole('button', { name: 'f U+0066', exact: true }).click();
    await grid.getByRole('button', { name: 'a U+0061', exact: true }).click();
    await workflow.getByLabel('Sample text').fill('fish?');
    await workflow.getByRole('button', { name: 'Add characters' }).click();
    await workflow.getByText('Characters not in the font: 1').waitFor();
    await workflow.locator('summary', { hasText: 'Stylistic sets' }).click();
    await workflow.getByLabel(/Single-storey a/).uncheck();

    const summary = page.getByTestId('subset-summary');
    await summary.getByText('5 selected').waitFor();
    await summary.getByText('2 added as required').waitFor();
    await summary.getByText('7 in the subset').waitFor();
    assert.equal(await grid.getByRole('button', { name: 'f U+0066', exact: true }).getAttribute('aria-pressed'), 'true');
    // Plans asked at once may reach the log in either order on a busy machine.
    const wanted = { glyphs: ['f', 'a', 'h', 'i', 's'], unicodes: [], stylistic_sets: ['ss02'] };
    const plans = requests(log, 'plan').map((r) => r.selection);
    assert.ok(plans.some((selection) => isDeepStrictEqual(selection, wanted)), JSON.stringify(plans));

    await screenshot(page, 'subset-selected');

    // The page can go on to the second page, where the plan's additions are marked.
    await workflow.getByRole('button', { name: 'Next' }).click();
    const fi = grid.getByRole('button', { name: 'f_i', exact: true });
    await fi.waitFor();
    assert.match(await fi.getAttribute('class'), /\badditional\b/);

    await post(harness, '/dialog', out);
    await workflow.getByRole('button', { name: 'Choose folder…' }).click();
    await page.waitForFunction((dir) => document.querySelector('.subset-field input[readonly]')?.value === dir, out);
    await workflow.getByLabel('Format').selectOption('woff2');
    await screenshot(page, 'subset-before');
    await workflow.getByRole('button', { name: 'Save subset' }).click();
    await page.getByTestId('rights-confirmation-check').check();
    await page.getByTestId('rights-confirmation-continue').click();

    const output = path.join(out, 'Sample-subset.woff2');
    await workflow.getByText('Subset saved. Glyphs: 7.').waitFor();
    await workflow.getByText(`Saved to ${output}`).waitFor();
    assert.ok(existsSync(output));
    const [write] = requests(log, 'write');
    assert.equal(write.output_dir, out);
    assert.equal(write.target, 'woff2');
    assert.deepEqual(write.selection.unicodes, []);
    await screenshot(page, 'subset-after');

    // The report opens in place of the page and goes back to it as it was.
    await workflow.getByRole('button', { name: 'View report' }).click();
    const region = page.getByTestId('report-region');
    await region.getByTestId('report-title').getByText('Subset').waitFor();
    await region.getByRole('button', { name: 'Back to Subset' }).first().click();
    await page.getByTestId('subset-summary').getByText('7 in the subset').waitFor();
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('recent-reports')));
    assert.deepEqual(history, [path.join(out, 'Sample-subset-report.json')]);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
