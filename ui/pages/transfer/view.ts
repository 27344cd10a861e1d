// What the Transfer page derives from face records, match sets and plans.
import { t } from '../../messages';
import { isObject, fileName } from '../../commands/values';
export { fileName };

type Obj = Record<string, unknown>;
export interface GlyphFacts {
  glyph_index: number;
  name: string;
  unicode_points: number[];
}
export interface GlyphMatch {
  source_glyph_index: number;
  source_name: string;
  target_glyph_index: number | null;
  target_name: string | null;
  state: string;
  basis: string | null;
}

export const SUMMARY_KEYS = ['name_unicode', 'unicode', 'name', 'manual', 'ambiguous', 'unmatched', 'excluded'] as const;
export type SummaryKey = (typeof SUMMARY_KEYS)[number];
export const ATTENTION = new Set(['ambiguous', 'unmatched']);

export const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
export const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
export const str = (value: unknown): string => (typeof value === 'string' ? value : '');


const hex = (point: number) => point.toString(16).padStart(4, '0');

/** Code points as "U+0041 · U+20AC"; empty for none. */
export const upperPoints = (points: unknown): string =>
  list(points)
    .filter((p): p is number => typeof p === 'number')
    .map((p) => `U+${hex(p).toUpperCase()}`)
    .join(' · ');

/** Code points as searchable words: "u+0041 A". */
const searchPoints = (points: unknown): string[] =>
  list(points)
    .filter((p): p is number => typeof p === 'number')
    .map((p) => `u+${hex(p)} ${p <= 0x10ffff ? String.fromCodePoint(p) : ''}`);

export const glyphsOf = (facts: Obj | null): GlyphFacts[] =>
  list(facts?.glyphs).filter(isObject) as unknown as GlyphFacts[];

export function glyphIndex(facts: Obj | null): Map<number, GlyphFacts> {
  return new Map(glyphsOf(facts).map((g) => [g.glyph_index, g]));
}

/** The first code point above 32 that is not 127 and a valid scalar, as a character. */
export function sampleChar(glyph: GlyphFacts | undefined): string | null {
  const point = list(glyph?.unicode_points).find(
    (p): p is number => typeof p === 'number' && p > 32 && p !== 127 && p <= 0x10ffff
  );
  return point === undefined ? null : String.fromCodePoint(point);
}

// A value record counts when any number is not 0 or it carries device fields.
function valueNonZero(value: unknown): boolean {
  if (!isObject(value)) return false;
  return (
    ['x_placement', 'y_placement', 'x_advance', 'y_advance'].some((k) => num(value[k]) !== 0) ||
    list(value.device_fields).length > 0
  );
}
const pairNonZero = (cell: unknown) => isObject(cell) && (valueNonZero(cell.value1) || valueNonZero(cell.value2));
const members = (classes: unknown, i: number) => {
  const entry = list(classes)[i];
  return isObject(entry) ? list(entry.members).length : 0;
};

/** Explicit rules, class cells and effective pairs of a kerning program. */
export function kerningStats(program: unknown): { explicit: number; cells: number; pairs: number } {
  const stats = { explicit: 0, cells: 0, pairs: 0 };
  const root = isObject(program) ? program : {};
  for (const lookup of list(root.lookups)) {
    for (const subtable of list(isObject(lookup) ? lookup.subtables : null)) {
      if (!isObject(subtable)) continue;
      if (Array.isArray(subtable.records)) {
        stats.explicit += subtable.records.length;
        stats.pairs += subtable.records.filter(pairNonZero).length;
        continue;
      }
      list(subtable.matrix).forEach((row, i) => {
        list(row).forEach((cell, j) => {
          if (!pairNonZero(cell)) return;
          stats.cells += 1;
          stats.pairs += members(subtable.first_classes, i) * members(subtable.second_classes, j);
        });
      });
    }
  }
  for (const legacy of list(root.legacy_subtables)) {
    if (!isObject(legacy) || legacy.supported !== true) continue;
    const pairs = list(legacy.pairs);
    stats.explicit += pairs.length;
    stats.pairs += pairs.filter((p) => isObject(p) && num(p.value) !== 0).length;
  }
  return stats;
}

/** The status text key of a match: the basis for an automatic one, else its state. */
export function matchLabelKey(match: { state?: unknown; basis?: unknown }): string {
  if (match.state === 'automatic') {
    return typeof match.basis === 'string' ? `transfer.match_${match.basis}` : 'transfer.match_unmatched';
  }
  return `transfer.match_${str(match.state)}`;
}

export function passesFilter(match: GlyphMatch, filter: SummaryKey | null): boolean {
  if (filter === null) return true;
  if (filter === 'name_unicode' || filter === 'unicode' || filter === 'name') {
    return match.state === 'automatic' && match.basis === filter;
  }
  return match.state === filter;
}

export function matchSearchText(
  match: GlyphMatch,
  source: Map<number, GlyphFacts>,
  target: Map<number, GlyphFacts>
): string {
  const parts = [str(match.source_name), str(match.target_name)];
  parts.push(...searchPoints(source.get(match.source_glyph_index)?.unicode_points));
  if (match.target_glyph_index !== null) parts.push(...searchPoints(target.get(match.target_glyph_index)?.unicode_points));
  return parts.join(' ').toLowerCase();
}

/** Code points of a glyph for a row, or the "no Unicode" text. */
export const pointsOrNone = (glyph: GlyphFacts | undefined): string =>
  upperPoints(glyph?.unicode_points) || t('transfer.no_unicode');

export const matchesOf = (matches: unknown): GlyphMatch[] =>
  list(isObject(matches) ? matches.glyphs : null).filter(isObject) as unknown as GlyphMatch[];

export const summaryOf = (matches: unknown): Record<SummaryKey, number> => {
  const summary = isObject(matches) && isObject(matches.summary) ? matches.summary : {};
  return Object.fromEntries(SUMMARY_KEYS.map((key) => [key, num(summary[key])])) as Record<SummaryKey, number>;
};

/** Target glyph index → source glyph index, for every match that has a target. */
export function ownerMap(matches: GlyphMatch[]): Map<number, number> {
  const owners = new Map<number, number>();
  for (const m of matches) if (m.target_glyph_index !== null && m.target_glyph_index !== undefined) owners.set(m.target_glyph_index, m.source_glyph_index);
  return owners;
}
