import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, recordedCalls, screenshot, slowWait } from './harness.mjs';

async function withApp(options, body) {
  const app = await openApp(options);
  try {
    await app.page.getByTestId('tab-convert').waitFor();
    await body(app);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
}

const pressed = (locator) => locator.getAttribute('aria-pressed');

test('the shell renders under the policy with its tabs and view controls', async () => {
  await withApp({}, async ({ page }) => {
    assert.equal(await page.title(), 'Brelvane');
    for (const [tab, label] of [
      ['convert', 'Convert'],
      ['family', 'Family'],
      ['transfer', 'Transfer'],
      ['subset', 'Subset']
    ]) {
      assert.equal((await page.getByTestId(`tab-${tab}`).textContent()).trim(), label);
    }
    assert.equal(await pressed(page.getByTestId('tab-convert')), 'true');
    assert.equal(await pressed(page.getByTestId('mode-basic')), 'true');
    assert.equal(await page.getByTestId('layout-tiles').count(), 0);
    await screenshot(page, 'shell-convert');

    // Transfer exists only in Advanced mode; the layout buttons are disabled there.
    await page.getByTestId('tab-transfer').click();
    assert.equal(await pressed(page.getByTestId('mode-advanced')), 'true');
    assert.equal(await page.getByTestId('layout-tiles').isDisabled(), true);
    await page.getByTestId('page-transfer').waitFor();
    await screenshot(page, 'shell-transfer');
    await page.getByTestId('mode-basic').click();
    assert.equal(await pressed(page.getByTestId('tab-convert')), 'true');

    await page.getByTestId('mode-advanced').click();
    await page.getByTestId('layout-list').click();
    assert.equal(await pressed(page.getByTestId('layout-list')), 'true');

    // Subset hides the view controls.
    await page.getByTestId('tab-subset').click();
    assert.equal(await page.getByTestId('mode-basic').count(), 0);
    await page.getByTestId('page-subset').waitFor();
    await screenshot(page, 'shell-subset');

    // The preferences survive a reload; choosing Transfer alone did not store Advanced.
    await page.reload();
    await page.getByTestId('tab-convert').waitFor();
    assert.equal(await pressed(page.getByTestId('mode-advanced')), 'true');
    assert.equal(await pressed(page.getByTestId('layout-list')), 'true');
  });
});

test('settings show the identity and return the focus', async () => {
  await withApp({}, async ({ page }) => {
    await page.getByTestId('settings-entry').click();
    const dialog = page.getByTestId('settings-dialog');
    await dialog.getByTestId('fact-product').waitFor();
    assert.equal(await dialog.getByTestId('fact-product').textContent(), 'Brelvane');
    assert.equal(await dialog.getByTestId('fact-version').textContent(), '1.0.3');
    assert.match(await dialog.getByTestId('fact-platform').textContent(), /^\S+ \/ \S+$/);
    assert.match(await dialog.getByTestId('fact-bundle').textContent(), /^de\.orlimet\.brelvane$/);
    await screenshot(page, 'settings');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'settings-entry');
  });
});

test('the font rights notice and the report history open and close', async () => {
  await withApp({}, async ({ page }) => {
    await page.getByTestId('font-rights-entry').click();
    await page.getByRole('heading', { name: 'Font rights and lawful use' }).waitFor();
    await screenshot(page, 'font-rights');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'font-rights-entry');

    await page.getByTestId('reports-entry').click();
    await page.getByTestId('reports-panel').getByText('No reports yet.').waitFor();
    await screenshot(page, 'reports-empty');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByTestId('reports-panel').count(), 0);
    assert.equal(await page.getByTestId('reports-entry').getAttribute('aria-expanded'), 'false');
  });
});

test('settings load the third-party notices once opened', async () => {
  await withApp({}, async ({ page }) => {
    await page.getByTestId('settings-entry').click();
    const dialog = page.getByTestId('settings-dialog');
    await dialog.getByText('Third-party notices').click();
    await dialog.getByTestId('notices-text').waitFor();
    assert.match(await dialog.getByTestId('notices-text').textContent(), /Instrument Sans|instrument-sans/i);
    await screenshot(page, 'settings-notices');
  });
});

test('a failed update check offers the release page through the URL opener', async () => {
  await withApp({}, async ({ page, harness }) => {
    const identity = await page.evaluate(async () => {
      const token = new URL(location.href).searchParams.get('token');
      const response = await fetch('/invoke/app_identity', { method: 'POST', headers: { 'X-Brelvane-Token': token }, body: '{}' });
      return (await response.json()).ok;
    });
    await page.getByTestId('settings-entry').click();
    const dialog = page.getByTestId('settings-dialog');
    await dialog.getByTestId('update-check').click();
    await dialog.getByRole('alert').waitFor({ timeout: slowWait });
    await dialog.getByRole('button', { name: 'Get latest version…' }).click();
    let calls = [];
    for (let i = 0; i < 600 && calls.length === 0; i++) {
      calls = (await recordedCalls(harness)).filter((c) => c.args?.url);
      if (calls.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(
      calls.map((c) => c.args.url),
      [identity.release_url]
    );
    await screenshot(page, 'settings-update-failed');
  });
});
