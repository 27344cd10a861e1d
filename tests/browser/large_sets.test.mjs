// Five hundred fonts on the pages with the real engine: reading progress moves, and clicks,
// ticks, typing and tab changes answer at once. The bound is generous for a busy machine; the
// page itself answers in a few tens of milliseconds (bench/ measures it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { openApp, post, slowWait } from './harness.mjs';
import { clickIn, fiveHundredFaces, tab, timed, timedClick, timedTab } from './large-fonts.mjs';

const BOUND_MS = 2000;
const FAMILIES = 100;

test('five hundred fonts on every page: progress moves and every interaction answers at once', async () => {
  const folder = fiveHundredFaces(FAMILIES);
  const app = await openApp({ viewport: { width: 1400, height: 900 } });
  const times = {};
  const record = (name, ms) => {
    times[name] = Math.round(ms);
    console.log(name, Math.round(ms));
  };
  try {
    const { page, harness } = app;
    const drop = (paths, x = 300, y = 300) => post(harness, '/drag', { type: 'drop', paths, x, y });

    // Family: reading moves, then ticks, typing and leaving the tab.
    await page.getByTestId('page-convert').waitFor();
    await tab(page, 'Family');
    await page.getByTestId('page-family').waitFor();
    await drop([folder]);
    const counts = new Set();
    const progress = page.getByTestId('family-progress');
    while ((await page.locator('[data-testid="face-card"]').count()) === 0) {
      const m = ((await progress.textContent().catch(() => '')) ?? '').match(/Reading (\d+) of 500/);
      if (m) counts.add(Number(m[1]));
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(counts.size >= 3, `reading counts seen: ${[...counts].join(' ')}`);
    // Only the groups near sight are drawn.
    await page.getByText('500 faces', { exact: true }).waitFor({ timeout: slowWait });
    const drawnGroups = await page.locator('[data-group-slot]').count();
    assert.ok(drawnGroups > 0 && drawnGroups < FAMILIES / 2, `groups drawn: ${drawnGroups}`);
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"], .shell-controls .segment:disabled'), null, {
      timeout: slowWait
    });
    assert.equal(await page.locator('.family-merge-choice input').count(), FAMILIES);
    record('family tick', await timedClick(page, '.family-merge-choice input', 3));
    record('family untick', await timedClick(page, '.family-merge-choice input', 3));
    record(
      'family typing',
      await timed(page, () => {
        const field = document.querySelector('[data-family-field="style_name"]');
        field.value += 'x';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      })
    );
    // Far down the list the cards are drawn once they come near; the card with the focus stays
    // drawn (and focused) while the list is scrolled away from it.
    record('family scroll to the end', await timed(page, () => document.querySelector('main.content').scrollTo(0, 1e7)));
    const lastGroup = page.locator('[data-group-slot]').last();
    await lastGroup.locator('[data-testid="face-card"]').first().waitFor();
    assert.equal(await lastGroup.locator('[data-group-family-field]').inputValue(), 'Sample 099');
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 0));
    // the groups at the top are drawn in the frame after the scroll
    await page.waitForFunction(() => document.querySelector('[data-group-slot] [data-group-family-field]')?.value === 'Sample 000');
    await page.locator('[data-group-slot]').first().locator('[data-group-family-field]').focus();
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 1e7));
    await lastGroup.locator('[data-testid="face-card"]').first().waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.value), 'Sample 000');
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 0));
    await page.evaluate(() => document.activeElement.blur());

    // The closed menu preview already holds its first menus: opening it shows them at once.
    assert.ok((await page.locator('[data-testid="typographic-menu"] .family-menu').count()) > 0);
    record('family advanced mode', await timedClick(page, '.shell-controls .segment', 1));
    // Entries below sight wait for the window's answer in Advanced; once it came, every entry
    // near sight is drawn.
    await page.waitForFunction(
      () => {
        const area = document.querySelector('main.content').getBoundingClientRect();
        return ![...document.querySelectorAll('[data-testid="page-family"] .window-spacer')].some((spacer) => {
          const box = spacer.getBoundingClientRect();
          return spacer.offsetParent !== null && box.bottom > area.top - 230 && box.top < area.bottom + 230;
        });
      },
      null,
      { timeout: 10000 }
    );
    // A style far down the menu preview brings its card into sight, though the entries passed on
    // the way had only estimated heights.
    await page.evaluate(() => document.querySelector('main.content').scrollBy(0, 6000));
    await page.waitForTimeout(300);
    await page.locator('[data-testid="typographic-menu"] .family-menu-style').last().click();
    await page.waitForFunction(
      () => {
        const card = document.querySelector('.family-face.selected');
        const area = document.querySelector('main.content').getBoundingClientRect();
        const box = card?.getBoundingClientRect();
        return box && box.top >= area.top && box.bottom <= area.bottom;
      },
      null,
      { timeout: 5000 }
    );
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 0));
    record('family list layout', await timedClick(page, '.shell-controls .segment', 3));
    record('family basic mode', await timedClick(page, '.shell-controls .segment', 0));
    record('family leave', await timedTab(page, 'Convert'));
    record('family return', await timedTab(page, 'Family'));
    record('family leave again', await timedTab(page, 'Convert'));

    // Convert: five hundred rows.
    await drop([folder]);
    await page.getByTestId('file-count').getByText('500 files').waitFor({ timeout: slowWait });
    // Every file read; only the rows near sight are drawn.
    await page.getByTestId('convert-button').getByText('Convert 500 fonts').waitFor({ timeout: slowWait });
    const rows = await page.locator('[data-testid="convert-row"]').count();
    assert.ok(rows > 0 && rows < 100, `convert rows drawn: ${rows}`);
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 1e7));
    await page.getByTestId('page-convert').locator('.window-slot:last-child [data-testid="convert-row"]').waitFor();
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 0));
    record(
      'convert format',
      await timed(page, () => [...document.querySelectorAll('button')].find((b) => /Web fonts/.test(b.textContent)).click())
    );
    // A switch draws the rows in sight at once; those just below it come as soon as the user goes
    // on (here a turn of the wheel), well before the page would be idle.
    const undrawnBelow = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      document.querySelector('[data-testid="mode-advanced"]').click();
      await frame();
      document.querySelector('main.content').dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 1 }));
      await frame();
      await frame();
      const area = document.querySelector('main.content').getBoundingClientRect();
      const spacers = document.querySelectorAll('[data-testid="page-convert"] .window-spacer');
      const near = [...spacers].filter((spacer) => spacer.getBoundingClientRect().top < area.bottom + 230).length;
      document.querySelector('[data-testid="mode-basic"]').click();
      return near;
    });
    assert.equal(undrawnBelow, 0);
    await page.waitForTimeout(500);
    // A drop on Convert is Convert's alone, though the large family's page stays behind it.
    const junk = path.join(path.dirname(folder), 'notes.ttf');
    writeFileSync(junk, 'meeting notes, not a font\n');
    await drop([junk]);
    await page.getByTestId('file-count').getByText('501 files').waitFor({ timeout: slowWait });
    record('convert leave', await timedTab(page, 'Transfer'));

    // Transfer: a folder of five hundred fonts on the source card lists them to choose from.
    const area = await page.getByTestId('source-area').boundingBox();
    await drop([folder], Math.round(area.x + area.width / 2), Math.round(area.y + area.height / 2));
    await page.getByTestId('candidates').waitFor({ timeout: slowWait });
    assert.equal(await page.locator('[data-testid="candidates"] button').count(), 500);
    record('transfer choose', await timedClick(page, '[data-testid="candidates"] button', 250));
    record('transfer leave', await timedTab(page, 'Subset'));
    // A file dropped on Subset is not taken by the hidden Convert page either.
    const other = path.join(path.dirname(folder), 'minutes.ttf');
    writeFileSync(other, 'minutes, not a font\n');
    await drop([other]);
    record('subset return to family', await timedTab(page, 'Family'));
    // The family is as it was left: one page, its faces, the letter typed, no file of another tab.
    assert.equal(await page.getByTestId('page-family').count(), 1);
    // The long Convert list stays behind too, without what was dropped on Transfer and Subset.
    assert.equal(await page.getByTestId('page-convert').count(), 1);
    assert.match(await page.getByTestId('file-count').textContent(), /\b501 files\b/);
    assert.match(await page.getByTestId('write-button').textContent(), /\b500\b/);
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"], .shell-controls .segment:disabled'), null, {
      timeout: slowWait
    });
    // Transfer left the shell in Advanced, where the groups lie below the menu preview.
    await page.evaluate(() => document.querySelector('[data-testid="page-family"] .family-groups').scrollIntoView());
    await page.waitForFunction(() => document.querySelector('[data-group-slot] [data-group-family-field]')?.value === 'Sample 000');
    const firstGroup = page.locator('[data-group-slot]').first();
    assert.match(await firstGroup.locator('[data-family-field="style_name"]').first().inputValue(), /x$/);
    const excluded = page.getByTestId('not-included');
    assert.equal(await excluded.count(), 0, (await excluded.count()) ? await excluded.textContent() : '');

    const slow = Object.entries(times).filter(([, ms]) => ms > BOUND_MS);
    assert.deepEqual(slow, [], JSON.stringify(times));
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
