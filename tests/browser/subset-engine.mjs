// A stand-in for the engine's `subset` verb: `subset <action> <request file>`, one JSON answer on
// standard output. It serves a small made-up glyph set for any font file and logs every request
// (one JSON line {action, request}) to the file named by SUBSET_ENGINE_LOG.
import { createHash } from 'node:crypto';
import { appendFileSync, copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [verb, action, file] = process.argv.slice(2);
if (verb !== 'subset' || !file) {
  process.stderr.write(`stand-in engine: unsupported call ${process.argv.slice(2).join(' ')}\n`);
  process.exit(2);
}
const request = JSON.parse(readFileSync(file, 'utf8'));
if (process.env.SUBSET_ENGINE_LOG) appendFileSync(process.env.SUBSET_ENGINE_LOG, `${JSON.stringify({ action, request })}\n`);

const letters = [...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'];
const glyphs = [
  { name: '.notdef', unicodes: [] },
  { name: 'space', unicodes: [0x20] },
  ...letters.map((c) => ({ name: c, unicodes: [c.codePointAt(0)] })),
  { name: 'f_i', unicodes: [] },
  { name: 'a.ss01', unicodes: [] }
].map((g, gid) => ({ gid, ...g }));

function answer(value) {
  process.stdout.write(JSON.stringify(value));
  process.exit(0);
}

let hash;
try {
  hash = createHash('sha256').update(readFileSync(request.source)).digest('hex');
} catch {
  answer({ error: 'unreadable_path', params: { path: request.source } });
}
if (action !== 'inspect' && request.source_hash !== hash) {
  answer({ error: 'invalid_subset_selection', params: { reason: 'source_changed' } });
}

function planOf(selection) {
  const chosen = new Set(selection.glyphs);
  const added = [];
  if (!chosen.has('.notdef')) added.push('.notdef');
  if (chosen.has('f') && chosen.has('i')) added.push('f_i');
  const sets = selection.stylistic_sets;
  if (chosen.has('a') && (sets === null || sets.includes('ss01'))) added.push('a.ss01');
  const kept = new Set([...chosen, ...added]);
  return {
    additional_glyphs: added,
    retained_glyphs: glyphs.filter((g) => kept.has(g.name)).map((g) => g.name),
    removed_glyphs: glyphs.filter((g) => !kept.has(g.name)).map((g) => g.name),
    dropped_kerning_pairs: 2,
    glyph_name_table_added: false
  };
}

/** A name beside the others that no file holds yet. */
function freshName(dir, stem, ext) {
  for (let n = 1; ; n++) {
    const name = path.join(dir, `${stem}${n === 1 ? '' : `-${n}`}${ext}`);
    if (!existsSync(name)) return name;
  }
}

switch (action) {
  case 'inspect':
    answer({
      source: request.source,
      source_hash: hash,
      family: 'Stand-in Sans',
      style: 'Regular',
      glyphs,
      stylistic_sets: [
        { tag: 'ss01', label: 'Single-storey a' },
        { tag: 'ss02', label: null }
      ],
      desktop_format: path.extname(request.source)
    });
    break;
  case 'glyphs':
    answer({
      source_hash: hash,
      glyphs: request.glyphs.map((name) => ({
        name,
        available: name !== 'space',
        path: 'M100 -700L500 -700L500 0L100 0Z',
        view_box: [0, -800, 600, 1000]
      }))
    });
    break;
  case 'plan':
    answer({ source_hash: hash, plan: planOf(request.selection) });
    break;
  case 'write': {
    const plan = planOf(request.selection);
    const ext = request.target === 'desktop' ? path.extname(request.source) : `.${request.target}`;
    const stem = `${path.basename(request.source, path.extname(request.source))}-subset`;
    const output = freshName(request.output_dir, stem, ext);
    const report = freshName(request.output_dir, `${stem}-report`, '.json');
    copyFileSync(request.source, output);
    const selected = request.selection.glyphs.length;
    writeFileSync(
      report,
      JSON.stringify({
        version: 1,
        operation: 'subset',
        created: new Date().toISOString(),
        target_format: ext.slice(1),
        output_dir: request.output_dir,
        items: [
          {
            source: request.source,
            output,
            status: 'ok',
            notes: [
              {
                code: 'subset_selection',
                params: {
                  selected,
                  additional: plan.additional_glyphs.length,
                  retained: plan.retained_glyphs.length,
                  removed: plan.removed_glyphs.length
                }
              }
            ],
            properties: []
          }
        ]
      })
    );
    answer({ output, report, verified: true, glyph_count: plan.retained_glyphs.length });
    break;
  }
  default:
    answer({ error: 'invalid_subset_selection', params: { reason: 'action_invalid' } });
}
