import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, screenshot } from './harness.mjs';

test('the page starts under the policy and shows the identity', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    assert.equal(await page.title(), 'Brelvane');
    await page.getByTestId('product-name').waitFor();
    assert.equal(await page.getByTestId('product-name').textContent(), 'Brelvane');
    assert.equal(await page.getByTestId('version').textContent(), '1.0.3');
    await screenshot(page, 'identity');
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
