// A long conversion as the user watches it: the count on the run bar follows the fonts written
// to disk, and a cancelled run's summary counts about what is really there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, statSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, post, slowWait, untilRunEnds } from './harness.mjs';

const COUNT = 48;

// Static fonts of the system, smallest first, copied under names that keep that order: a scheduler
// that starts the largest first would write the last ones long before the first is reported.
function ascendingFonts(prefix) {
  const files = execFileSync('fc-list', ['--format', '%{file}\n'])
    .toString()
    .split('\n')
    .filter((f) => /\.(ttf|otf)$/i.test(f))
    .map((f) => ({ f, size: statSync(f).size }))
    .filter(({ size }) => size > 20000 && size < 3000000);
  const unique = [...new Map(files.map((x) => [path.basename(x.f), x])).values()].sort((a, b) => a.size - b.size);
  assert.ok(unique.length >= COUNT, `only ${unique.length} fonts installed`);
  const step = unique.length / COUNT;
  const chosen = Array.from({ length: COUNT }, (_, i) => unique[Math.floor(i * step)]);
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), prefix));
  const folder = path.join(dir, 'fonts');
  mkdirSync(folder);
  chosen.forEach(({ f }, i) => copyFileSync(f, path.join(folder, `${String(i).padStart(3, '0')}-${path.basename(f)}`)));
  const out = path.join(dir, 'out');
  mkdirSync(out);
  return { folder, out };
}

const written = (out) => readdirSync(out).filter((name) => name.endsWith('.woff2')).length;

async function startRun(app, folder, out) {
  const { page, harness } = app;
  await page.getByTestId('page-convert').waitFor();
  await post(harness, '/drag', { type: 'drop', paths: [folder], x: 100, y: 100 });
  await page.getByTestId('file-count').getByText(`${COUNT} files`).waitFor({ timeout: slowWait });
  await page.locator('[data-testid="convert-row"][data-status="reading"]').first().waitFor({ state: 'detached', timeout: slowWait });
  await post(harness, '/dialog', out);
  await page.locator('summary', { hasText: 'Save location' }).click();
  await page.getByRole('button', { name: 'Choose folder…' }).click();
  await page.locator('.destination-path', { hasText: 'out' }).waitFor();
  await page.getByRole('button', { name: /Web fonts/ }).click();
  await page.getByTestId('convert-button').click();
  await page.getByTestId('rights-confirmation-check').check();
  await page.getByRole('button', { name: 'Continue' }).click();
}

// The number the run bar shows as converted so far, or null once it is gone.
const shownIndex = (page) =>
  page.evaluate(() => {
    const text = document.querySelector('[data-testid="run-bar"]')?.textContent ?? '';
    const m = text.match(/Converting (\d+) of/);
    return m ? Number(m[1]) : null;
  });

// Fonts written ahead of the count: those in flight beside the one reported next (one per
// worker) and a few events on their way to the page. Starting the largest first would put
// nearly the whole run there.
const slack = Math.min(COUNT - 8, availableParallelism() + 8);

test('the converted count moves with the fonts written', async () => {
  const { folder, out } = ascendingFonts('progress-');
  const app = await openApp();
  try {
    await startRun(app, folder, out);
    const { page } = app;
    const seen = new Set();
    let worst = 0;
    const region = page.getByTestId('report-region');
    while ((await region.count()) === 0) {
      // the page's count first, then the disk: the disk can only be ahead by work in flight
      const index = await shownIndex(page);
      const files = written(out);
      if (index !== null) {
        seen.add(index);
        worst = Math.max(worst, files - index);
      }
      await new Promise((r) => setTimeout(r, 40));
    }
    const moving = [...seen].filter((i) => i > 0 && i < COUNT);
    assert.ok(moving.length >= 2, `counts seen: ${[...seen].sort((a, b) => a - b).join(' ')}`);
    assert.ok(worst <= slack, `up to ${worst} fonts on disk beyond the count shown`);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});

test("a cancelled run's summary counts about the fonts on disk", async (t) => {
  const { folder, out } = ascendingFonts('cancel-');
  const app = await openApp();
  try {
    await startRun(app, folder, out);
    const { page } = app;
    await page.waitForFunction(() => /Converting ([3-9]|\d\d+) of/.test(document.querySelector('[data-testid="run-bar"]')?.textContent ?? ''), null, {
      timeout: slowWait
    });
    await page.getByTestId('run-bar').getByRole('button', { name: 'Cancel' }).click();
    const outcome = page.getByTestId('run-outcome');
    const finished = page.getByTestId('report-region');
    await untilRunEnds(page, outcome.or(finished));
    if ((await outcome.count()) === 0) {
      t.diagnostic('the run ended before the cancel arrived');
      return;
    }
    const [, converted, failed, skipped] = (await outcome.textContent()).match(/(\d+) converted, (\d+) failed, (\d+) never reached/).map(Number);
    const files = written(out);
    assert.ok(converted >= 3 && converted <= files, `${converted} converted, ${files} on disk`);
    assert.ok(files - converted <= slack, `${converted} converted, ${files} on disk`);
    assert.equal(converted + failed + skipped, COUNT);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
