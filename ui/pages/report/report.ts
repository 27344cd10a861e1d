// What the report view derives from a loaded report.
import { formatNumber, t } from '../../messages';
import { reportKind, type ReportKind } from '../../state/stores.svelte';
import { isObject } from '../../commands/values';

type Obj = Record<string, unknown>;
export interface Note {
  code: string;
  params?: Obj;
}
export interface ReportItem {
  source?: string;
  output?: string | null;
  status?: string;
  tier?: string;
  notes?: Note[];
  properties?: Obj[];
  collisions?: Obj[];
}
export interface NoteGroup {
  source: string | null;
  notes: Note[];
}

export const INFORMATIONAL = new Set(['woff2_glyf_loca_reencoded', 'kerning_from_sidecar']);
export const COLLISION_CODES = new Set(['family_collision_batch', 'family_collision_installed']);
export const COMPACT_KEYS = new Set([
  'glyph_order',
  'outline_digest',
  'advances',
  'sidebearings',
  'cmap',
  'vertical',
  'kerning',
  'hinting',
  'preserved_tables',
  'os2_preserved',
  'head_preserved',
  'nonderived_names'
]);

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export const itemsOf = (report: Obj) => list<unknown>(report.items).filter(isObject) as ReportItem[];
export const notesOf = (value: unknown) => list<unknown>(value).filter(isObject) as unknown as Note[];
export const countedNotes = (item: ReportItem) => notesOf(item.notes).filter((n) => !INFORMATIONAL.has(n.code));

export interface ReportSummary {
  kind: ReportKind;
  shown: number;
  failed: number;
  outputs: number;
  location: string;
  groups: NoteGroup[];
  notesTotal: number;
}

export function summarise(report: Obj): ReportSummary {
  const kind = reportKind(report);
  const items = itemsOf(report);
  const groups: NoteGroup[] = [];
  if (kind === 'transfer') {
    const notes = notesOf(report.notes);
    if (notes.length > 0) groups.push({ source: String(report.output ?? ''), notes });
  } else {
    if (kind === 'family') {
      const notes = notesOf(report.notes);
      if (notes.length > 0) groups.push({ source: null, notes });
    }
    for (const item of items) {
      if (item.status === 'error') continue;
      const notes = countedNotes(item);
      if (notes.length > 0) groups.push({ source: String(item.source ?? ''), notes });
    }
  }
  const transfer = kind === 'transfer';
  return {
    kind,
    shown: transfer ? 1 : items.filter((i) => i.status !== 'error').length,
    failed: transfer ? 0 : items.filter((i) => i.status === 'error').length,
    outputs: transfer ? 1 : items.filter((i) => typeof i.output === 'string' && i.output).length,
    location: String((transfer ? report.output : report.output_dir) ?? ''),
    groups,
    notesTotal: groups.reduce((sum, group) => sum + group.notes.length, 0)
  };
}

/** The files Reveal shows: the outputs, else the report itself. */
export function revealTargets(report: Obj | null, path: string): string[] {
  if (!report) return [path];
  if (reportKind(report) === 'transfer') return [String(report.output ?? path)];
  const outputs = itemsOf(report)
    .map((item) => item.output)
    .filter((output): output is string => typeof output === 'string' && output !== '');
  return outputs.length > 0 ? outputs : [path];
}

export const lastPart = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;
export { fileName as baseName } from '../../commands/values';

const signed = (value: unknown) =>
  typeof value === 'number' ? (value < 0 ? `\u2212${formatNumber(-value)}` : formatNumber(value)) : valueText(value);

/** One before or after value of a property row, as one or two lines. */
export function valueText(value: unknown): string {
  if (value === null || value === undefined) return t('report.unknown_value');
  if (typeof value === 'boolean') return value ? t('verdicts.same') : t('verdicts.changed');
  if (typeof value === 'number') return formatNumber(value);
  if (isObject(value) && 'hhea_ascender' in value && 'hhea_descender' in value && 'hhea_line_gap' in value) {
    const join = (...keys: string[]) => keys.map((k) => signed(value[k])).join(' / ');
    return `${join('hhea_ascender', 'hhea_descender', 'hhea_line_gap')}\n${t('report.vertical_metrics_detail', {
      typo: join('typo_ascender', 'typo_descender', 'typo_line_gap'),
      win: join('win_ascent', 'win_descent')
    })}`;
  }
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** The other party of a collision line. */
export function collisionParty(collision: Obj, source: string | undefined): string {
  const text = (key: string) => (typeof collision[key] === 'string' && collision[key] ? (collision[key] as string) : null);
  if (collision.source_kind === 'batch' && collision.conflicting_path === source && text('proposed_path')) {
    return text('proposed_path') as string;
  }
  return (
    text('conflicting_display_label') ??
    text('conflicting_path') ??
    text('conflicting_face_id') ??
    t('report.unknown_value')
  );
}
