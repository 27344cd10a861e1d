import { describe, expect, it } from 'vitest';
import { embeddedRightsView, isRightsGroup, rightsReportView } from './rights';

const nameRecord = (text: string | null, extra = {}) => ({
  kind: 'copyright',
  source: 'name',
  name_id: 0,
  platform_id: 3,
  encoding_id: 1,
  language_id: 1033,
  status: 'ok',
  text,
  truncated: false,
  ...extra
});

describe('embedded-rights list', () => {
  it('shows the unavailable status and nothing else for a font without rights', () => {
    expect(embeddedRightsView(undefined)).toMatchObject({ status: 'Rights metadata is not available', records: [], omitted: null });
  });

  it('shows records with their origin, unreadable and empty entries, checks and omissions', () => {
    const view = embeddedRightsView({
      status: 'partial',
      records: [
        nameRecord('© 2020 Foundry <https://example.com>'),
        nameRecord('has text', { status: 'unreadable' }),
        { kind: 'notice', source: 'cff_notice', status: 'ok', text: '', truncated: true }
      ],
      checks: [
        { source: 'cff', status: 'unreadable' },
        { source: 'name', status: 'ok' }
      ],
      omitted: 5
    });
    expect(view.status).toBe('Some rights metadata found');
    expect(view.records.map((r) => [r.kind, r.origin, r.text, r.truncated])).toEqual([
      ['Copyright', 'Name ID 0 · platform 3 · encoding 1 · language 1033', '© 2020 Foundry <https://example.com>', false],
      ['Copyright', 'Name ID 0 · platform 3 · encoding 1 · language 1033', 'This entry could not be read.', false],
      ['Notice', 'CFF Notice', 'Empty entry', true]
    ]);
    expect(view.unreadableChecks).toEqual(['The cff records could not be read.']);
    expect(view.omitted).toBe('Further entries not shown: 5');
    expect(embeddedRightsView({ status: 'present', records: [], checks: [], omitted: 0 }).omitted).toBeNull();
  });
});

describe('rights-report value', () => {
  const group = (records: unknown[], status = 'checked') => ({ status, records });
  const reportRecord = (text: string | null, raw_hex: string | null = null) => ({ ...nameRecord(text), raw_hex });

  it.each([
    ['embedded_rights_names', group([reportRecord('a')]), true],
    ['embedded_rights_cff', group([], 'unreadable'), true],
    ['embedding_flags', group([]), false],
    ['embedded_rights_names', group([], 'present'), false],
    ['embedded_rights_names', { status: 'checked' }, false],
    ['embedded_rights_names', group([nameRecord('no raw member')]), false],
    ['embedded_rights_names', group([{ ...reportRecord('x'), source: 'os2' }]), false],
    ['embedded_rights_names', group([{ ...reportRecord('x'), text: 3 }]), false],
    ['embedded_rights_names', group([null]), false]
  ])('%s %j is a rights group: %s', (key, value, expected) => {
    expect(isRightsGroup(key, value)).toBe(expected);
  });

  it('counts records, caps them at 64 and clips long texts', () => {
    const records = Array.from({ length: 70 }, (_, i) => reportRecord(i === 0 ? 'x'.repeat(5000) : null, i === 1 ? 'ab'.repeat(3000) : null));
    const view = rightsReportView(group(records));
    expect(view.status).toBe('70 rights records');
    expect(view.records).toHaveLength(64);
    expect(view.omitted).toBe('Further records not shown: 6');
    expect(view.records[0].text).toHaveLength(4096);
    expect(view.records[0].truncated).toBe(true);
    expect(view.records[1].text).toBe('This entry could not be read.');
    expect(view.records[1].raw).toEqual({ text: 'ab'.repeat(2048), truncated: true });
  });

  it.each([
    [group([]), 'No rights records'],
    [group([reportRecord('one')]), '1 rights record'],
    [group([reportRecord('one')], 'unsupported'), 'Rights records not supported for this format']
  ])('status line of %j', (value, status) => {
    expect(rightsReportView(value as never).status).toBe(status);
  });
});
