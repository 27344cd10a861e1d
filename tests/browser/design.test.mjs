import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, screenshot } from './harness.mjs';

const token = (page, selector, name) =>
  page.evaluate(([s, n]) => getComputedStyle(document.querySelector(s)).getPropertyValue(n).trim(), [selector, name]);

test('contrast, motion, narrow windows and the embedded fonts', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    await page.getByTestId('tab-convert').waitFor();
    assert.equal(await token(page, ':root', '--border-control'), '#b9bcc5');
    await page.emulateMedia({ contrast: 'more' });
    assert.equal(await token(page, ':root', '--border-control'), '#62646c');
    assert.equal(await token(page, ':root', '--ink-faint'), '#4f5159');
    // The workflow pages follow, since their tokens point at the precision palette.
    assert.equal(await token(page, '.workflow-convert', '--border-control'), '#62646c');
    await page.emulateMedia({ contrast: null, reducedMotion: 'reduce' });
    const duration = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.className = 'drop-zone';
      document.body.append(probe);
      const value = getComputedStyle(probe).transitionDuration;
      probe.remove();
      return value;
    });
    assert.match(duration, /^0s(, 0s)*$/);

    // The title face is the embedded Instrument Sans, loaded before the text shows.
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''));
    });
    assert.ok(loaded.includes('Instrument Sans'), `loaded faces: ${loaded}`);

    await page.setViewportSize({ width: 960, height: 620 });
    const height = await page.evaluate(() => document.querySelector('.tabbar').getBoundingClientRect().height);
    assert.ok(height >= 58, `tab bar height ${height}`);
    await screenshot(page, 'shell-narrow');
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
