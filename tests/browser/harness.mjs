// Starts brelvane-harness and Debian's Chromium, and watches the page for errors.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const sourceDir = process.env.BRELVANE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
const buildDir = process.env.BRELVANE_BUILD_DIR ?? path.join(sourceDir, 'build');
const requireUi = createRequire(path.join(sourceDir, 'ui', 'package.json'));
const { chromium } = requireUi('playwright-core');

export const chromiumPath = process.env.BRELVANE_CHROMIUM ?? '/usr/bin/chromium';

// How long the harness and the browser may take to start before their test fails.
const startLimit = 60000;

/** How long a wait on slow work (the engine's, an update check's) may last on a busy machine. */
export const slowWait = 300000;

// A run that shows its bar this long has hung.
const runLimit = 900000;

/**
 * Waits for `done` as long as the page's run goes on (its `bar` is shown), however slow the
 * machine. The run must show within the page's default wait, and so must `done` once the bar
 * has gone.
 */
export async function untilRunEnds(page, done, bar = page.getByTestId('run-bar')) {
  await done.or(bar).first().waitFor();
  const until = Date.now() + runLimit;
  while (Date.now() < until && !(await done.first().isVisible()) && (await bar.count()) > 0) {
    await page.waitForTimeout(250);
  }
  await done.first().waitFor();
}

/** Starts the harness and resolves with its URL line and a stop function. */
export function startHarness(extraEnv = {}) {
  const exe = process.env.BRELVANE_HARNESS ?? path.join(buildDir, 'brelvane-harness');
  const child = spawn(exe, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...extraEnv }
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let started = false;
    const fail = (error) => {
      if (started) return;
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(error instanceof Error ? error : new Error(String(error)));
    };
    const timer = setTimeout(
      () => fail(new Error(`harness ${exe} printed no address within ${startLimit / 1000} s`)),
      startLimit
    );
    child.once('error', (error) => fail(new Error(`harness ${exe} did not start: ${error.message}`)));
    child.once('exit', (code, signal) => fail(new Error(`harness exited early with ${code ?? signal}`)));
    lines.once('line', (url) => {
      started = true;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const exited = new Promise((done) => child.once('exit', done));
      resolve({
        url: url.trim(),
        origin: new URL(url.trim()).origin,
        token: new URL(url.trim()).searchParams.get('token'),
        async stop() {
          if (child.exitCode !== null || child.signalCode !== null) return;
          child.stdin.end();
          const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
          await exited;
          clearTimeout(kill);
        }
      });
    });
  });
}

// Chromium may still be writing to its profile as it ends; what stays is left to run-isolated.
function removeProfile(profile) {
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  } catch {}
}

/** Launches headless Chromium with a fresh profile; resolves with its browser context. */
export async function launchBrowser(options = {}) {
  const base = process.env.BRELVANE_WORK_DIR ?? tmpdir();
  mkdirSync(base, { recursive: true });
  const profile = mkdtempSync(path.join(base, 'chromium-'));
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync'
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args,
      timeout: startLimit,
      viewport: options.viewport ?? { width: 1240, height: 800 }
    });
    context.once('close', () => removeProfile(profile));
    // Waits on a busy machine may take a while; they still end with their reason.
    context.setDefaultTimeout(90000);
    return context;
  } catch (error) {
    removeProfile(profile);
    throw new Error(`Chromium (${chromiumPath}) did not start: ${error.message}`);
  }
}

/** Collects console errors, page errors and policy violations of one page. */
export async function watchPage(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.exposeFunction('__reportViolation', (text) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__reportViolation(`${event.violatedDirective} ${event.blockedURI} ${event.sample}`);
    });
  });
  return problems;
}

/** Harness, browser and one watched page; `close` ends them. */
export async function openApp(options = {}) {
  const harness = await startHarness(options.env);
  let context;
  let page;
  let problems;
  try {
    context = await launchBrowser(options);
    page = context.pages()[0] ?? (await context.newPage());
    problems = await watchPage(page);
    await page.goto(harness.url);
  } catch (error) {
    await context?.close().catch(() => {});
    await harness.stop();
    throw error;
  }
  return {
    harness,
    context,
    page,
    problems,
    async close() {
      await context.close().catch(() => {});
      await harness.stop();
    }
  };
}

/** Saves a screenshot into the build folder. */
export async function screenshot(page, name) {
  const dir = path.join(buildDir, 'browser-screenshots');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

/** The outside calls (URL opener, reveal, print) that the harness recorded. */
export async function recordedCalls(harness) {
  const response = await fetch(`${harness.origin}/calls`, { headers: { 'X-Brelvane-Token': harness.token } });
  return response.json();
}

/** Posts a control request (a drag, a dialog answer) to the harness; it must be accepted. */
export async function post(harness, route, body) {
  const response = await fetch(`${harness.origin}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Brelvane-Token': harness.token },
    body: JSON.stringify(body)
  });
  if (response.status !== 200) throw new Error(`${route} answered ${response.status}`);
}
