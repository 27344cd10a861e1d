// The Family workflow end to end with the real engine: two faces of a family with broken style
// linking are dropped, grouped and planned by the engine, confirmed, and written as repaired
// copies whose style bits fontTools reads back as planned; the report view, on screen and in
// print, shows each naming change with its before and after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, post, slowWait } from './harness.mjs';

const DEJAVU = '/usr/share/fonts/truetype/dejavu/';

const python = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args]).toString();

test('a family with broken style bits is planned, written and verified by the engine', async () => {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'family-run-'));
  const fonts = path.join(dir, 'fonts');
  mkdirSync(fonts);
  // the bold face claims to be regular
  python(
    'import shutil,sys\nfrom fontTools.ttLib import TTFont\nsrc,out=sys.argv[1],sys.argv[2]\n' +
      "shutil.copy(src+'DejaVuSans.ttf', out+'/Sans.ttf')\n" +
      "f=TTFont(src+'DejaVuSans-Bold.ttf')\nf['OS/2'].fsSelection=(f['OS/2'].fsSelection&~0x20)|0x40\n" +
      "f['head'].macStyle=0\nf.save(out+'/Sans-Bold.ttf')",
    DEJAVU,
    fonts
  );
  const app = await openApp();
  try {
    const { page, harness } = app;
    await page.getByRole('button', { name: 'Family', exact: true }).click();
    const workflow = page.getByTestId('page-family');
    await post(harness, '/drag', {
      type: 'drop',
      paths: [path.join(fonts, 'Sans.ttf'), path.join(fonts, 'Sans-Bold.ttf')],
      x: 10,
      y: 10
    });
    const confirm = workflow.getByTestId('group-confirm');
    await confirm.first().waitFor({ timeout: slowWait });
    assert.equal(await confirm.count(), 1);
    await confirm.check();

    // The installed-font check ends in a replan that holds the button back for a moment: the
    // click waits for both, so that it cannot land on a button about to be disabled.
    const write = workflow.getByTestId('write-button');
    const checked = [
      'Installed fonts checked.',
      'Some installed fonts could not be checked.',
      'Installed fonts could not be checked.'
    ];
    await page.waitForFunction(
      (texts) =>
        !document.querySelector('[data-testid="write-button"]')?.disabled &&
        texts.includes(document.querySelector('[data-testid="scan-status"]')?.textContent.trim()),
      checked,
      { timeout: slowWait }
    );
    await write.click();
    await page.getByTestId('rights-confirmation-check').check();
    await page.getByTestId('rights-confirmation-continue').click();
    await page.getByTestId('report-region').waitFor({ timeout: slowWait });

    const [reportPath] = JSON.parse(await page.evaluate(() => localStorage.getItem('recent-reports')));
    const report = JSON.parse(readFileSync(reportPath, 'utf8'));
    assert.equal(report.operation, 'family_repair');
    const written = report.items.map((item) => item.output).filter(Boolean);
    assert.equal(written.length, 2, JSON.stringify(report.items));
    const bits = JSON.parse(
      python(
        'import json,sys\nfrom fontTools.ttLib import TTFont\n' +
          "print(json.dumps({p: [TTFont(p)['OS/2'].fsSelection & 0x61, TTFont(p)['head'].macStyle & 3] for p in sys.argv[1:]}))",
        ...written
      )
    );
    const bold = Object.entries(bits).find(([p]) => p.includes('Bold'));
    assert.deepEqual(bold[1], [0x20, 1], JSON.stringify(bits));
    for (const f of written) execFileSync('ots-sanitize', [f]);

    // The report view draws the bold face's changed fields with the engine's before and after.
    const boldItem = page.getByTestId('report-item').filter({ hasText: 'Sans-Bold-repaired' });
    const row = (key) => boldItem.locator(`[data-testid="property-row"][data-key="${key}"]`);
    for (const media of ['screen', 'print']) {
      await page.emulateMedia({ media });
      for (const [key, label, before, after] of [
        ['fs_selection', 'Style flags', '64', '32'],
        ['mac_style', 'macStyle flags', '0', '1']
      ]) {
        assert.equal(await row(key).getAttribute('data-verdict'), 'changed', key);
        assert.ok(await row(key).isVisible(), `${key} in ${media}`);
        const cells = (await row(key).locator('th, td').allInnerTexts()).map((t) => t.trim());
        assert.ok(cells[0].includes(label) && cells[0].toLowerCase().includes('changed'), cells[0]);
        assert.deepEqual(cells.slice(1).map((t) => t.split('\n')[0]), [before, after], key);
      }
      for (const key of ['name_1', 'name_2', 'name_4', 'name_6', 'weight_class', 'width_class']) {
        assert.equal(await row(key).getAttribute('data-verdict'), 'same', key);
      }
      assert.ok((await row('name_6').innerText()).includes('DejaVuSans-Bold'));
    }
    await page.emulateMedia({ media: 'screen' });
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
