// Every enabled text the four pages show, in both modes and with fonts in them, reads at the
// contrast ratio WCAG AA asks: 4.5:1, or 3:1 for large text, against the colour behind it; and the
// headings of the Convert side column line up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, post, slowWait } from './harness.mjs';

const CANTARELL = '/usr/share/fonts/opentype/cantarell';
const FONTS = ['Regular', 'Bold'].map((w) => `${CANTARELL}/Cantarell-${w}.otf`);
const SOURCE = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// Runs in the page: how many visible texts outside disabled controls it compared, the lowest
// ratio, and every text whose contrast is too low.
function lowContrast() {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1
  });
  const luminance = ({ r, g, b }) => {
    const [R, G, B] = [r, g, b].map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * R + 0.7152 * G + 0.0722 * B;
  };
  // The colour behind an element: its own and its ancestors' backgrounds, composed.
  const behind = (element) => {
    const layers = [];
    for (let at = element; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.backgroundImage !== 'none') return null; // an image: no single colour to compare
      const colour = parse(style.backgroundColor);
      if (colour && colour.a > 0) layers.push(colour);
      if (colour && colour.a === 1) break;
    }
    let result = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const failures = [];
  let checked = 0;
  let lowest = 21;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (!text || !element || !element.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    if (element.closest(':disabled, [aria-disabled="true"], [aria-hidden="true"], option, .visually-hidden')) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    const style = getComputedStyle(element);
    let colour = parse(style.color);
    const background = behind(element);
    if (!colour || !background) continue;
    let opacity = 1;
    for (let at = element; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
    colour = over({ ...colour, a: colour.a * opacity }, background);
    const [light, dark] = [luminance(colour), luminance(background)].sort((a, b) => b - a);
    const ratio = (light + 0.05) / (dark + 0.05);
    checked += 1;
    lowest = Math.min(lowest, ratio);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5) - 0.005) {
      failures.push(`${ratio.toFixed(2)}:1 "${text.slice(0, 40)}" (${element.tagName.toLowerCase()}.${[...element.classList].join('.')})`);
    }
  }
  return { checked, lowest, failures: [...new Set(failures)] };
}

test('every enabled text on the four pages reaches the contrast WCAG AA asks', async () => {
  const app = await openApp({ viewport: { width: 1400, height: 2400 } });
  try {
    const { page, harness } = app;
    const drop = (paths, x = 300, y = 300) => post(harness, '/drag', { type: 'drop', paths, x, y });
    const dropOn = async (testid, paths) => {
      const box = await page.getByTestId(testid).boundingBox();
      await drop(paths, Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2));
    };
    const found = {};
    // Each page in its modes (Transfer is shown in Advanced mode only, Subset has one mode).
    const check = async (name, modes = ['basic', 'advanced']) => {
      for (const mode of modes) {
        const control = page.getByTestId(`mode-${mode}`);
        if ((await control.count()) > 0) await control.click();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const { checked, lowest, failures } = await page.evaluate(lowContrast);
        console.log(name, mode, `${checked} texts, lowest ${lowest.toFixed(2)}:1`);
        assert.ok(checked >= 20, `${name}: ${checked} texts checked`);
        if (failures.length > 0) found[`${name}, ${mode}`] = failures;
      }
    };

    await page.getByTestId('page-convert').waitFor();
    await drop(FONTS);
    await page.getByTestId('file-count').getByText('2 files').waitFor({ timeout: slowWait });
    await page.locator('[data-testid="convert-row"][data-status="reading"]').first().waitFor({ state: 'detached', timeout: slowWait });
    await check('Convert');
    // In Advanced mode the side column's headings (legends among them) start at one edge.
    const edges = await page.evaluate(() =>
      [...document.querySelectorAll('.convert-sidebar .section-label')].map((label) => `${label.textContent.trim()} ${Math.round(label.getBoundingClientRect().left)}`)
    );
    assert.equal(new Set(edges.map((e) => e.split(' ').pop())).size, 1, edges.join(', '));

    await page.getByTestId('tab-family').click();
    await drop(FONTS);
    await page.locator('[data-testid="face-card"]').nth(1).waitFor({ timeout: slowWait });
    await page.getByTestId('menu-preview').waitFor({ timeout: slowWait });
    await check('Family');

    await page.getByTestId('tab-transfer').click();
    await dropOn('source-area', [SOURCE]);
    await page.getByTestId('target-area').waitFor();
    await dropOn('target-area', [FONTS[0]]);
    await page.getByText('What will happen').first().waitFor({ timeout: slowWait });
    await check('Transfer', ['advanced']);

    await page.getByTestId('tab-subset').click();
    await drop([FONTS[0]]);
    await page.getByTestId('subset-summary').waitFor({ timeout: slowWait });
    await page.getByTestId('glyph').nth(3).click();
    await check('Subset', ['advanced']);

    assert.deepEqual(found, {});
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
