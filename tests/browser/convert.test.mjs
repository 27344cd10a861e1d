import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, recordedCalls, screenshot, post, untilRunEnds } from './harness.mjs';

const buildDir = process.env.BRELVANE_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../build');
const engine = path.join(buildDir, 'resources/engine/cindral/cindral');
const OTF = '/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf';
const TTF = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
const TTC = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc';

/** A folder with fonts copied in, and a file that is no font. */
function fontFolder(prefix, fonts) {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), prefix));
  const folder = path.join(dir, 'fonts');
  mkdirSync(folder);
  for (const font of fonts) copyFileSync(font, path.join(folder, path.basename(font)));
  writeFileSync(path.join(folder, 'broken.ttf'), 'not a font at all');
  return { dir, folder };
}

const drop = (harness, paths) => post(harness, '/drag', { type: 'drop', paths, x: 100, y: 100 });

test('the report view shows every item of a real conversion report', async () => {
  const { dir, folder } = fontFolder('report-view-', [OTF, TTF]);
  const out = path.join(dir, 'out');
  const report = path.join(out, 'report.json');
  const inputs = [OTF, TTF, 'broken.ttf'].map((f) => path.join(folder, path.basename(f)));
  const run = spawnSync(engine, ['convert', ...inputs, '--to', 'ttf', '--out', out, '--report', report, '--progress']);
  assert.equal(existsOrEmpty(report), true, String(run.stderr));

  const app = await openApp();
  try {
    const { page, harness } = app;
    await page.evaluate((p) => localStorage.setItem('recent-reports', JSON.stringify([p])), report);
    await page.reload();
    await page.getByTestId('reports-entry').click();
    await page.getByTestId('reports-panel').getByText('2 fonts converted').click();
    const region = page.getByTestId('report-region');
    await region.getByTestId('report-title').getByText('2 fonts converted').waitFor();
    assert.equal(await region.getByTestId('report-location').textContent(), out);
    const strip = region.getByTestId('status-strip');
    assert.match(await strip.textContent(), /2 complete.*1 failed/s);

    const items = region.getByTestId('report-item');
    assert.equal(await items.count(), 3);
    // The CFF font is redrawn, the TrueType font repacked; the broken file shows its error and remedy.
    const byName = (name) => items.filter({ hasText: name });
    assert.match(await byName('Cantarell-Bold.otf').textContent(), /Redraw/);
    assert.match(await byName('DejaVuSans-Bold').textContent(), /Repack/);
    const failed = byName('broken.ttf');
    assert.equal(await failed.getAttribute('data-status'), 'error');
    assert.match(await failed.textContent(), /not a font format the converter reads.*Readable formats are/s);

    // Every item shows its verdicts once open.
    for (const closed of await region.locator('.report-item.item-ok:not(.item-open) .item-collapsed').all()) {
      await closed.click();
    }
    const json = JSON.parse(readFileSync(report, 'utf8'));
    for (const [i, item] of json.items.entries()) {
      const rows = items.nth(i).getByTestId('property-row');
      assert.equal(await rows.count(), (item.properties ?? []).length);
      for (const [j, property] of (item.properties ?? []).entries()) {
        assert.equal(await rows.nth(j).getAttribute('data-verdict'), property.verdict);
      }
    }

    await region.getByRole('button', { name: 'Show outputs' }).click();
    // Without a desktop session the harness may fail to show them; either outcome is reported.
    await region.getByText(/Asked the file manager to show the files\.|could not be shown in their folder/).waitFor();
    await region.getByRole('button', { name: 'Print or save as PDF…' }).click();
    let calls = [];
    for (let i = 0; i < 600 && calls.length < 2; i++) {
      calls = (await recordedCalls(harness)).filter((c) => c.call !== 'open_url');
      if (calls.length < 2) await new Promise((r) => setTimeout(r, 100));
    }
    const outputs = json.items.filter((item) => item.output).map((item) => item.output);
    assert.deepEqual(calls[0], { call: 'reveal_many', args: { paths: outputs } });
    assert.equal(calls[1].call, 'print');
    await screenshot(page, 'convert-report');
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});

function existsOrEmpty(file) {
  try {
    return statSync(file).size > 0;
  } catch {
    return false;
  }
}

test('dropped fonts convert to WOFF2 and TTF without overwriting, and a run can be cancelled', async (t) => {
  const { dir, folder } = fontFolder('convert-page-', [OTF, TTF, TTC]);
  const out = path.join(dir, 'out');
  mkdirSync(out);
  const app = await openApp();
  try {
    const { page, harness } = app;
    await page.getByTestId('page-convert').waitFor();
    await drop(harness, [folder]);
    const rows = page.getByTestId('convert-row');
    await page.getByTestId('file-count').getByText('4 files').waitFor();
    await page.locator('[data-testid="convert-row"][data-status="reading"]').first().waitFor({ state: 'detached' });
    const broken = rows.filter({ hasText: 'broken.ttf' });
    assert.match(await broken.textContent(), /not a font format the converter reads.*Readable formats are/s);
    assert.match(await rows.filter({ hasText: 'wqy-microhei.ttc' }).textContent(), /Faces in this file: 2/);

    // Destination: a chosen folder.
    await post(harness, '/dialog', out);
    await page.locator('summary', { hasText: 'Save location' }).click();
    await page.getByRole('button', { name: 'Choose folder…' }).click();
    await page.locator('.destination-path', { hasText: 'out' }).waitFor();

    await page.getByRole('button', { name: /Web fonts/ }).click();
    assert.equal(await page.getByRole('button', { name: 'WOFF2', exact: true }).getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'convert-before');
    const button = page.getByTestId('convert-button');
    assert.equal(await button.textContent(), 'Convert 3 fonts');
    await button.click();
    // Under the rights dialog a drag lights no drop area, since the page takes no drop then.
    const zone = page.getByTestId('drop-zone');
    await post(harness, '/drag', { type: 'enter', paths: [OTF], x: 100, y: 100 });
    await page.waitForTimeout(400);
    assert.equal(await zone.evaluate((e) => e.classList.contains('active')), false);
    await page.getByTestId('rights-confirmation-check').check();
    await page.getByRole('button', { name: 'Continue' }).click();
    const bar = page.getByTestId('run-bar');
    await bar.waitFor();
    assert.match(await bar.textContent(), /(Reading|Converting) \d+ of 4/);
    await screenshot(page, 'convert-during');

    const region = page.getByTestId('report-region');
    await untilRunEnds(page, region.getByTestId('report-title'));
    assert.match(await region.getByTestId('status-strip').textContent(), /4 complete.*1 failed/s);
    assert.equal(await region.getByTestId('report-item').count(), 5);
    await screenshot(page, 'convert-after');
    const first = new Map(readdirSync(out).map((name) => [name, readFileSync(path.join(out, name))]));

    // A second run into the same folder adds new names and keeps every earlier file.
    await region.getByRole('button', { name: 'Back to Convert' }).click();
    assert.equal(await rows.filter({ hasText: 'Cantarell-Bold.otf' }).getAttribute('data-status'), 'done');
    await page.getByRole('button', { name: /Desktop \(\.ttf\)/ }).click();
    await button.click();
    await untilRunEnds(page, region.getByTestId('report-title'));
    const second = readdirSync(out);
    for (const [name, bytes] of first) {
      if (name === 'report.json') continue;
      assert.ok(readFileSync(path.join(out, name)).equals(bytes), `${name} was overwritten`);
    }
    assert.ok(second.filter((name) => name.endsWith('.ttf')).length >= 4, second.join(' '));

    // A cancelled run shows its summary.
    await region.getByRole('button', { name: 'Back to Convert' }).click();
    await button.click();
    await bar.waitFor();
    await bar.getByRole('button', { name: 'Cancel' }).click();
    // The engine may finish before the cancel reaches it; then the report is shown instead.
    const outcome = page.getByTestId('run-outcome');
    const finished = region.getByTestId('report-title');
    await untilRunEnds(page, outcome.or(finished));
    if (await outcome.count()) {
      assert.match(await outcome.textContent(), /Cancelled: \d+ converted, \d+ failed, \d+ never reached\./);
    } else {
      t.diagnostic('the run ended before the cancel arrived');
    }
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
