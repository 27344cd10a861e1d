// The page with five hundred fonts: each interaction of the large-set test, repeated.
// Usage: node page_bench.mjs [rounds]   (run through bench/page/run)
// With BRELVANE_TRACE=<folder>, a Chromium trace of each interaction of each round is written
// there (open in chrome://tracing or the DevTools performance panel); BRELVANE_EACH=1 prints
// every round's time. With BRELVANE_FONTS=<folder>, that folder is dropped on each page instead
// of the five hundred generated faces (a copy of the system's fonts, say).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { openApp, post, slowWait } from '../../tests/browser/harness.mjs';
import { clickIn, fiveHundredFaces, tab, timed } from '../../tests/browser/large-fonts.mjs';

// In-page actions (see `timed`).
const click = (selector, index = 0) => [`([s, i]) => document.querySelectorAll(s)[i].click()`, [selector, index]];
const tabTo = (name) => click(`[data-testid="tab-${name.toLowerCase()}"]`);

const rounds = Number(process.argv[2] ?? 5);
const traceDir = process.env.BRELVANE_TRACE;
const folder = process.env.BRELVANE_FONTS ?? fiveHundredFaces(100);
const app = await openApp({ viewport: { width: 1400, height: 900 } });
const { page, harness } = app;
const times = new Map();
const cdp = traceDir ? await app.context.newCDPSession(page) : null;

async function traced(name, round, [action, arg]) {
  const events = [];
  const collect = (chunk) => events.push(...chunk.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,v8.execute,blink.user_timing',
    transferMode: 'ReportEvents'
  });
  const ms = await timed(page, action, arg);
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', collect);
  const file = path.join(traceDir, `${name.replaceAll(' ', '-')}-${round}.json`);
  writeFileSync(file, JSON.stringify({ traceEvents: events }));
  console.log(`${file}: ${ms.toFixed(0)} ms`);
  return ms;
}

async function measure(name, action) {
  const ms = cdp ? await traced(name, times.get(name)?.length ?? 0, action) : await timed(page, ...action);
  if (!times.has(name)) times.set(name, []);
  times.get(name).push(ms);
}

// The longest the page's thread is kept from running a 2 ms ticker, from an in-page action
// until the page is idle again (the plan that an edit schedules is built, sent and answered):
// what a key pressed meanwhile would wait for.
async function longestBlock(name, [action, arg]) {
  await page.evaluate(() => {
    let last = performance.now();
    window.__longest = 0;
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__longest = Math.max(window.__longest, now - last);
      last = now;
    }, 2);
  });
  await page.evaluate(`(${action})(${JSON.stringify(arg)})`);
  await page.waitForTimeout(400);
  await idle();
  await page.waitForTimeout(300);
  const ms = await page.evaluate(() => {
    clearInterval(window.__ticker);
    return window.__longest;
  });
  if (!times.has(name)) times.set(name, []);
  times.get(name).push(ms);
}

const drop = (x = 300, y = 300) => post(harness, '/drag', { type: 'drop', paths: [folder], x, y });
const idle = () =>
  page.waitForFunction(() => !document.querySelector('[aria-busy="true"], .shell-controls .segment:disabled'), null, {
    timeout: slowWait
  });

// Waits until `probe` (run in the page) answers the same truthy value for two seconds.
async function steady(probe) {
  let last = null;
  let since = Date.now();
  for (const until = Date.now() + slowWait; Date.now() < until; await page.waitForTimeout(250)) {
    const value = JSON.stringify(await page.evaluate(probe));
    if (value !== last) [last, since] = [value, Date.now()];
    else if (JSON.parse(value) && Date.now() - since > 2000) return JSON.parse(value);
  }
  throw new Error('the page did not settle');
}

try {
  await page.getByTestId('page-convert').waitFor();
  await tab(page, 'Family');
  await drop();
  const faces = await steady(() =>
    document.querySelector('[data-testid="family-progress"]')?.textContent.trim() === '' &&
    !document.querySelector('[aria-busy="true"]') &&
    document.querySelector('[data-testid="write-button"]')?.textContent
  );
  await idle();
  console.log(`family: ${faces}`);
  for (let round = 0; round < rounds; round++) {
    await measure('family tick', click('.family-merge-choice input', 3));
    await measure('family untick', click('.family-merge-choice input', 3));
    // The first face in sight (a real folder may list its unreadable files above the groups).
    await page.evaluate(() => document.querySelector('[data-group-slot]').scrollIntoView());
    await page.locator('[data-family-field="style_name"]').first().waitFor({ state: 'attached' });
    await measure('family typing', [
      `() => {
        const field = document.querySelector('[data-family-field="style_name"]');
        field.value += 'x';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }`
    ]);
    await idle();
    await longestBlock('family typing, longest block', [
      `() => {
        const field = document.querySelector('[data-family-field="style_name"]');
        field.value += 'y';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }`
    ]);
    await measure('family scroll to the end', [`() => document.querySelector('main.content').scrollTo(0, 1e7)`]);
    await page.evaluate(() => document.querySelector('main.content').scrollTo(0, 0));
    await page.waitForTimeout(200);
    await measure('family advanced mode', click('[data-testid="mode-advanced"]'));
    await measure('family list layout', click('[data-testid="layout-list"]'));
    await measure('family tiles layout', click('[data-testid="layout-tiles"]'));
    await measure('family basic mode', click('[data-testid="mode-basic"]'));
    await measure('family leave', tabTo('Convert'));
    await measure('family return', tabTo('Family'));
    await page.waitForTimeout(200);
  }

  await tab(page, 'Convert');
  await drop();
  console.log(
    'convert:',
    await steady(() => `${document.querySelector('[data-testid="file-count"]')?.textContent} / ${document.querySelector('[data-testid="convert-button"]')?.textContent}`)
  );
  const format = (pattern) => [`(p) => [...document.querySelectorAll('button')].find((b) => new RegExp(p).test(b.textContent)).click()`, pattern];
  for (let round = 0; round < rounds; round++) {
    await measure('convert format', format(round % 2 ? 'Desktop' : 'Web fonts'));
    await measure('convert advanced mode', click('[data-testid="mode-advanced"]'));
    await measure('convert basic mode', click('[data-testid="mode-basic"]'));
    await measure('convert leave', tabTo('Subset'));
    await measure('convert return', tabTo('Convert'));
    await page.waitForTimeout(200);
  }

  await tab(page, 'Transfer');
  const area = await page.getByTestId('source-area').boundingBox();
  for (let round = 0; round < rounds; round++) {
    // A choice closes the list of candidates; each round drops the folder again.
    await drop(Math.round(area.x + area.width / 2), Math.round(area.y + area.height / 2));
    const candidates = await steady(() => document.querySelectorAll('[data-testid="candidates"] button').length);
    await measure('transfer choose', click('[data-testid="candidates"] button', Math.floor(candidates / 2) + round));
    await measure('transfer leave', tabTo('Subset'));
    await measure('transfer return', tabTo('Transfer'));
    await page.waitForTimeout(200);
  }

  console.log(`${'interaction'.padEnd(26)} ${'median'.padStart(7)} ${'max'.padStart(7)}  (ms, ${rounds} rounds)`);
  for (const [name, list] of times) {
    const sorted = [...list].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const each = process.env.BRELVANE_EACH ? `   ${list.map((ms) => ms.toFixed(0)).join(' ')}` : '';
    console.log(`${name.padEnd(26)} ${median.toFixed(0).padStart(7)} ${sorted.at(-1).toFixed(0).padStart(7)}${each}`);
  }
  if (app.problems.length > 0) console.log('page problems:', app.problems);
} finally {
  await app.close();
}
