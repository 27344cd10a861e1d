// Display rules of embedded rights: the inspection list and the report value.
import { t } from '../messages';
import { isObject } from '../commands/values';

export const RIGHTS_RECORD_LIMIT = 64;
export const RIGHTS_TEXT_LIMIT = 4096;
const SOURCES = ['name', 'cff_copyright', 'cff_notice', 'meta_bvrn_copyright', 'meta_bvrn_notice'];
const GROUP_STATUSES = ['checked', 'unsupported', 'unreadable'];

type Obj = Record<string, unknown>;
const has = (o: Obj, key: string) => Object.hasOwn(o, key);

export interface RightsRecordView {
  kind: string;
  origin: string;
  text: string;
  unreadable: boolean;
  truncated: boolean;
  raw: { text: string; truncated: boolean } | null;
}

/** Where a record came from: its name-table address or its source's text. */
export function recordOrigin(record: Obj): string {
  if (record.source === 'name') {
    return t('font_metadata_rights.name_origin', {
      name: record.name_id ?? '',
      platform: record.platform_id ?? '',
      encoding: record.encoding_id ?? '',
      language: record.language_id ?? ''
    });
  }
  return t(`font_metadata_rights.${String(record.source)}`);
}

export function clip(text: string, limit = RIGHTS_TEXT_LIMIT): { text: string; truncated: boolean } {
  return text.length > limit ? { text: text.slice(0, limit), truncated: true } : { text, truncated: false };
}

export interface EmbeddedRightsView {
  status: string;
  scope: string;
  records: RightsRecordView[];
  unreadableChecks: string[];
  omitted: string | null;
}

/** The body of the embedded-rights list of one font or face. */
export function embeddedRightsView(rights: unknown): EmbeddedRightsView {
  const scope = t('font_metadata_rights.scope');
  if (!isObject(rights)) {
    return { status: t('font_metadata_rights.status_unavailable'), scope, records: [], unreadableChecks: [], omitted: null };
  }
  const records = (Array.isArray(rights.records) ? rights.records : []).filter(isObject).map((record) => {
    const unreadable = record.status === 'unreadable';
    const text = typeof record.text === 'string' ? record.text : '';
    return {
      kind: t(`font_metadata_rights.${String(record.kind)}`),
      origin: recordOrigin(record),
      text: unreadable ? t('font_metadata_rights.unreadable_entry') : text || t('font_metadata_rights.empty_entry'),
      unreadable: unreadable || text === '',
      truncated: record.truncated === true,
      raw: null
    };
  });
  const unreadableChecks = (Array.isArray(rights.checks) ? rights.checks : [])
    .filter((check): check is Obj => isObject(check) && check.status === 'unreadable')
    .map((check) => t('font_metadata_rights.unreadable_check', { source: check.source }));
  const omitted =
    typeof rights.omitted === 'number' && rights.omitted !== 0
      ? t('font_metadata_rights.omitted', { count: rights.omitted })
      : null;
  return {
    status: t(`font_metadata_rights.status_${String(rights.status)}`),
    scope,
    records,
    unreadableChecks,
    omitted
  };
}

/** Whether a report property value is a rights group that the rights display can show. */
export function isRightsGroup(key: string, value: unknown): boolean {
  if (key !== 'embedded_rights_names' && key !== 'embedded_rights_cff') return false;
  if (!isObject(value) || !GROUP_STATUSES.includes(value.status as string)) return false;
  if (!has(value, 'records') || !Array.isArray(value.records)) return false;
  return value.records.every(
    (record) =>
      isObject(record) &&
      typeof record.kind === 'string' &&
      SOURCES.includes(record.source as string) &&
      has(record, 'text') &&
      (record.text === null || typeof record.text === 'string') &&
      has(record, 'raw_hex') &&
      (record.raw_hex === null || typeof record.raw_hex === 'string')
  );
}

export interface RightsReportView {
  status: string;
  records: RightsRecordView[];
  omitted: string | null;
  scope: string;
}

/** One before or after cell of a rights group; the value has passed `isRightsGroup`. */
export function rightsReportView(value: { status: string; records: Obj[] }): RightsReportView {
  const count = value.records.length;
  let status: string;
  if (value.status === 'checked') {
    status = count === 0 ? t('rights_report.absent') : count === 1 ? t('rights_report.count_one') : t('rights_report.count', { count });
  } else {
    status = t(`rights_report.${value.status}`);
  }
  const records = value.records.slice(0, RIGHTS_RECORD_LIMIT).map((record) => {
    const text = record.text as string | null;
    const clipped = text === null ? null : clip(text);
    return {
      kind: t(`font_metadata_rights.${String(record.kind)}`),
      origin: recordOrigin(record),
      text:
        clipped === null
          ? t('font_metadata_rights.unreadable_entry')
          : clipped.text || t('font_metadata_rights.empty_entry'),
      unreadable: clipped === null || clipped.text === '',
      truncated: clipped?.truncated ?? false,
      raw: typeof record.raw_hex === 'string' ? clip(record.raw_hex) : null
    };
  });
  return {
    status,
    records,
    omitted: count > RIGHTS_RECORD_LIMIT ? t('rights_report.omitted', { count: count - RIGHTS_RECORD_LIMIT }) : null,
    scope: t('rights_report.scope')
  };
}
