// Files dropped on each workflow with the real engine: a file that is no font is told so
// everywhere, drops land on the Transfer card under the pointer, and the Transfer view stays
// where the user scrolled it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, post, slowWait } from './harness.mjs';

const SOURCE = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
const TARGET = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const NOT_A_FONT = /not a font format the converter reads/;

function junkFile() {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'drops-'));
  const file = path.join(dir, 'notes.ttf');
  writeFileSync(file, 'meeting notes, not a font\n');
  return file;
}

// Drops on the middle of an element, as the pointer would.
async function dropOn(app, locator, paths) {
  const box = await locator.boundingBox();
  const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  await post(app.harness, '/drag', { type: 'enter', paths, ...at });
  await post(app.harness, '/drag', { type: 'drop', paths, ...at });
}

const tab = (page, name) => page.getByRole('button', { name, exact: true }).click();

test('a file that is no font is told so on every workflow', async () => {
  const junk = junkFile();
  const app = await openApp();
  try {
    const { page, harness } = app;
    const drop = (paths) => post(harness, '/drag', { type: 'drop', paths, x: 200, y: 300 });

    await page.getByTestId('page-convert').waitFor();
    await drop([junk]);
    const row = page.getByTestId('convert-row').filter({ hasText: 'notes.ttf' });
    await row.waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="convert-row"][data-status="reading"]'), null, { timeout: slowWait });
    assert.match(await row.textContent(), NOT_A_FONT);

    await tab(page, 'Family');
    await drop([junk]);
    const excluded = page.getByTestId('not-included');
    await excluded.getByText('notes.ttf').waitFor({ timeout: slowWait });
    assert.match(await excluded.textContent(), NOT_A_FONT);
    assert.doesNotMatch(await excluded.textContent(), /Convert this file to OTF or TTF first/);

    await tab(page, 'Transfer');
    await dropOn(app, page.getByTestId('source-area'), [junk]);
    await dropOn(app, page.getByTestId('target-area'), [TARGET]);
    const error = page.getByTestId('card-source').getByTestId('face-error');
    await error.waitFor({ timeout: slowWait });
    assert.match(await error.textContent(), NOT_A_FONT);

    await tab(page, 'Subset');
    const subset = page.getByTestId('page-subset');
    await drop([junk]);
    await subset.getByTestId('subset-error').waitFor({ timeout: slowWait });
    assert.match(await subset.getByTestId('subset-error').textContent(), NOT_A_FONT);
    // a second, refused drop replaces the first drop's error
    await drop([junk, TARGET]);
    await subset.getByTestId('subset-drop-message').waitFor();
    assert.equal(await subset.getByRole('alert').count(), 1);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});

test('drops land on the Transfer card under the pointer, and the view keeps its scroll position', async () => {
  const app = await openApp({ viewport: { width: 1240, height: 700 } });
  try {
    const { page } = app;
    await tab(page, 'Transfer');
    const source = page.getByTestId('card-source');
    const target = page.getByTestId('card-target');
    assert.match(await source.textContent(), /Choose a source font/);
    assert.match(await target.textContent(), /Choose a target font/);

    // A drop in the gap between the cards chooses nothing.
    const a = await page.getByTestId('source-area').boundingBox();
    const b = await page.getByTestId('target-area').boundingBox();
    await post(app.harness, '/drag', { type: 'drop', paths: [SOURCE], x: Math.round((a.x + a.width + b.x) / 2), y: Math.round(a.y + 20) });
    await dropOn(app, page.getByTestId('target-area'), [TARGET]);
    await target.getByText('DejaVuSans.ttf').first().waitFor({ timeout: slowWait });
    assert.doesNotMatch(await source.textContent(), /DejaVuSans-Bold\.ttf/);
    await dropOn(app, page.getByTestId('source-area'), [SOURCE]);
    await source.getByTestId('face-facts').waitFor({ timeout: slowWait });
    await target.getByTestId('face-facts').waitFor({ timeout: slowWait });
    assert.match(await source.getByTestId('face-facts').textContent(), /DejaVuSans-Bold\.ttf/);
    assert.match(await target.getByTestId('face-facts').textContent(), /DejaVuSans\.ttf/);

    // Scroll down, change a choice (a re-plan), then leave the tab and come back.
    const workflow = page.getByTestId('page-transfer');
    await workflow.getByLabel('Advance widths').waitFor({ timeout: slowWait });
    const scrollTop = () => page.evaluate(() => document.querySelector('.content').scrollTop);
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.evaluate(() => {
      const content = document.querySelector('.content');
      content.scrollTop = Math.min(400, content.scrollHeight - content.clientHeight);
    });
    await settle();
    const before = await scrollTop();
    assert.ok(before > 100, `the page scrolls only ${before} px`);
    const plan = () => page.evaluate(() => document.querySelector('[data-testid="page-transfer"]').textContent);
    const planned = await plan();
    // dispatched, not clicked: a click would scroll the box into view
    await workflow.getByLabel('Advance widths').dispatchEvent('click');
    await page.waitForFunction((old) => document.querySelector('[data-testid="page-transfer"]').textContent !== old, planned, { timeout: slowWait });
    await page.waitForFunction(() => !/Updating the transfer plan/.test(document.querySelector('[data-testid="page-transfer"]').textContent), null, {
      timeout: slowWait
    });
    await settle();
    assert.equal(await scrollTop(), before);

    await tab(page, 'Convert');
    await page.getByTestId('page-convert').waitFor();
    await tab(page, 'Transfer');
    await workflow.getByLabel('Advance widths').waitFor();
    await settle();
    assert.equal(await scrollTop(), before);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
