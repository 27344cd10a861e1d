// What the plan panels derive from a transfer plan.
import { t } from '../../messages';
import { glyphsOf, list, num, sampleChar, str, type GlyphFacts } from './view';
import { isObject } from '../../commands/values';

type Obj = Record<string, unknown>;
export const objects = (value: unknown): Obj[] => list(value).filter(isObject);

export const REVIEW_TABS = ['pairs', 'classes', 'metrics', 'line', 'omissions'] as const;
export type ReviewTab = (typeof REVIEW_TABS)[number];

const KINDS: Record<Exclude<ReviewTab, 'omissions'>, string[]> = {
  pairs: ['explicit_rule', 'legacy_rule'],
  classes: ['class_cell'],
  metrics: ['glyph_metrics'],
  line: ['line_metric', 'use_typo_metrics']
};

export function reviewItems(plan: Obj, tab: ReviewTab): Obj[] {
  if (tab === 'omissions') return objects(plan.omissions);
  return objects(plan.review).filter((item) => KINDS[tab].includes(str(item.kind)));
}

export function initialReviewTab(choices: unknown): ReviewTab {
  const c = isObject(choices) ? choices : {};
  if (c.explicit_kerning === true) return 'pairs';
  if (c.class_kerning === true) return 'classes';
  if (c.advance_widths === true || c.sidebearings === true) return 'metrics';
  if (c.line_metrics === true) return 'line';
  return 'omissions';
}

const ADJUSTMENTS = ['x_placement', 'y_placement', 'x_advance', 'y_advance'];

/** A value record as "X advance -40 · Y placement 5"; the "none" text when all are 0. */
export function valueRecordText(value: unknown): string {
  const record = isObject(value) ? value : {};
  const parts = ADJUSTMENTS.filter((k) => num(record[k]) !== 0).map((k) => `${t(`transfer.adjustment_${k}`)} ${num(record[k])}`);
  return parts.length > 0 ? parts.join(' · ') : t('transfer.adjustment_none');
}

/** The subject of an omission: glyph names, class numbers, a route, a glyph or a structure. */
export function omissionSubject(item: Obj): string {
  const first = str(item.first_glyph);
  const second = str(item.second_glyph);
  if (first || second) return `${first} / ${second}`;
  const kind = str(item.kind);
  if (kind === 'class_cell' || kind === 'class_effective_pairs') {
    return t('transfer.omission_class_subject', { first: num(item.first_class), second: num(item.second_class) });
  }
  if (kind === 'feature_route') {
    return t('transfer.omission_route_subject', {
      script: str(item.script_tag),
      language: str(item.language_tag) || t('transfer.default_language')
    });
  }
  if (kind === 'target_glyph_metrics') return str(item.target_name);
  return str(item.structural_id);
}

function leaves(value: unknown, out: string[]): void {
  if (Array.isArray(value)) for (const v of value) leaves(v, out);
  else if (isObject(value)) for (const v of Object.values(value)) leaves(v, out);
  else if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') out.push(String(value));
}

/** Every value of a review item as text, with the code points of the glyph names among them. */
export function reviewSearchText(item: Obj, names: Map<string, GlyphFacts>): string {
  const words: string[] = [];
  leaves(item, words);
  const extra: string[] = [];
  for (const word of words) {
    const glyph = names.get(word);
    for (const p of list(glyph?.unicode_points)) {
      if (typeof p === 'number') extra.push(`u+${p.toString(16).padStart(4, '0')} ${p <= 0x10ffff ? String.fromCodePoint(p) : ''}`);
    }
  }
  return [...words, ...extra].join(' ').toLowerCase();
}

export function glyphsByName(...faces: (Obj | null)[]): Map<string, GlyphFacts> {
  const names = new Map<string, GlyphFacts>();
  for (const face of faces) for (const g of glyphsOf(face)) if (!names.has(g.name)) names.set(g.name, g);
  return names;
}

/** The preview text: up to eight kerned target pairs from the review, then the fallback. */
export function previewSampleText(plan: Obj, target: Obj | null): string {
  const byName = new Map<string, GlyphFacts>();
  for (const g of glyphsOf(target)) if (!byName.has(g.name)) byName.set(g.name, g);
  const char = (name: unknown) => sampleChar(byName.get(str(name))) ?? '';
  const kept: string[] = [];
  for (const item of objects(plan.review)) {
    if (kept.length >= 8) break;
    const kind = str(item.kind);
    let pair: string;
    if (kind === 'explicit_rule' || kind === 'legacy_rule') pair = char(item.first_target) + char(item.second_target);
    else if (kind === 'class_cell') pair = char(list(item.first_members)[0]) + char(list(item.second_members)[0]);
    else continue;
    if (pair.length >= 2 && !kept.includes(pair)) kept.push(pair);
  }
  const fallback = t('transfer.preview_sample_fallback');
  return kept.length > 0 ? `${kept.join('  ')} — ${fallback}` : fallback;
}

/** The CSS feature settings of a specimen; the ligature box drives liga and clig. */
export function featureSettings(features: { kern: boolean; liga: boolean; calt: boolean }): string {
  const on = (flag: boolean) => (flag ? 1 : 0);
  return `"kern" ${on(features.kern)}, "liga" ${on(features.liga)}, "clig" ${on(features.liga)}, "calt" ${on(features.calt)}`;
}

export function scaleText(scale: unknown): string | null {
  const s = isObject(scale) ? scale : {};
  if (s.numerator === s.denominator) return null;
  return `${String(s.numerator ?? '')}/${String(s.denominator ?? '')} · ${String(s.decimal ?? '')}×`;
}
