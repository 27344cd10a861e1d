// The Transfer workflow end to end with the real engine: a kerned source and a target without
// kerning are chosen, the engine plans the kerning transfer, the page writes it, and the new
// copy kerns as the source does while the target file stays as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, post, slowWait } from './harness.mjs';

const SOURCE = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';

const python = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args]).toString();

// The horizontal kerning of two pairs as HarfBuzz-independent fontTools reads the GPOS pairs.
const KERN = `
import json, sys
from fontTools.ttLib import TTFont
out = {}
for p in sys.argv[1:]:
    f = TTFont(p)
    pairs = {}
    if 'GPOS' in f:
        for lookup in f['GPOS'].table.LookupList.Lookup:
            for st in lookup.SubTable:
                if lookup.LookupType == 9:
                    if st.ExtensionLookupType != 2:
                        continue
                    st = st.ExtSubTable
                elif lookup.LookupType != 2:
                    continue
                if st.Format == 1:
                    for first, ps in zip(st.Coverage.glyphs, st.PairSet):
                        for r in ps.PairValueRecord:
                            if r.Value1 and (first, r.SecondGlyph) not in pairs:
                                pairs[(first, r.SecondGlyph)] = r.Value1.XAdvance
                elif st.Format == 2:
                    c1, c2 = st.ClassDef1.classDefs, st.ClassDef2.classDefs
                    for a in st.Coverage.glyphs:
                        for b in f.getGlyphOrder():
                            v = st.Class1Record[c1.get(a, 0)].Class2Record[c2.get(b, 0)].Value1
                            if v and v.XAdvance and (a, b) not in pairs:
                                pairs[(a, b)] = v.XAdvance
    out[p] = {'AV': pairs.get(('A', 'V')), 'To': pairs.get(('T', 'o'))}
print(json.dumps(out))
`;

test('kerning is transferred by the engine into a new copy of the target', async () => {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'transfer-run-'));
  const target = path.join(dir, 'Target.ttf');
  python(
    "import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n" +
      "del f['GPOS']\ndel f['kern']\nf.save(sys.argv[1])",
    target
  );
  const targetBefore = readFileSync(target);
  const out = path.join(dir, 'out');
  mkdirSync(out);
  const app = await openApp();
  try {
    const { page, harness } = app;
    await page.getByRole('button', { name: 'Transfer', exact: true }).click();
    const workflow = page.getByTestId('page-transfer');
    for (const [role, file] of [
      ['source', SOURCE],
      ['target', target]
    ]) {
      await post(harness, '/dialog', [file]);
      const choose = page.getByTestId(`card-${role}`).getByRole('button', { name: 'Choose file…' });
      await choose.click();
      await page.waitForFunction((r) => !document.querySelector(`[data-testid="card-${r}"] button`)?.disabled, role);
    }
    for (const role of ['source', 'target'])
      await page.getByTestId(`card-${role}`).getByTestId('face-facts').waitFor({ timeout: slowWait });
    // whichever kinds of kerning the source has
    let chosen = 0;
    for (const label of ['Explicit kerning', 'Class kerning']) {
      const box = workflow.getByLabel(label);
      await box.waitFor();
      if (await box.isEnabled()) {
        await box.check();
        chosen += 1;
      }
    }
    assert.ok(chosen > 0);
    const write = page.getByTestId('transfer-write');
    await page.waitForFunction(() => !document.querySelector('[data-testid="transfer-write"]')?.disabled, null, {
      timeout: slowWait
    });
    await write.click();
    await page.getByTestId('rights-confirmation-check').check();
    await page.getByTestId('rights-confirmation-continue').click();
    await page.getByTestId('report-region').waitFor({ timeout: slowWait });

    const [reportPath] = JSON.parse(await page.evaluate(() => localStorage.getItem('recent-reports')));
    const report = JSON.parse(readFileSync(reportPath, 'utf8'));
    assert.equal(report.operation, 'transfer');
    const output = execFileSync('/usr/bin/python3', [
      '-c',
      'import json,sys\nr=json.load(open(sys.argv[1]))\nprint(r.get("output") or r["fingerprints"]["output"]["path"])',
      reportPath
    ])
      .toString()
      .trim();
    const kern = JSON.parse(python(KERN, SOURCE, output));
    assert.ok(kern[SOURCE].AV, JSON.stringify(kern));
    assert.deepEqual(kern[output], kern[SOURCE]);
    execFileSync('ots-sanitize', [output]);
    assert.deepEqual(readFileSync(target), targetBefore);
    assert.deepEqual(app.problems, []);
  } finally {
    await app.close();
  }
});
