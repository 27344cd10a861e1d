import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import BeforeWritingRights from './BeforeWritingRights.svelte';
import RightsReportValue from './RightsReportValue.svelte';

const hostile = '<img src=x onerror=alert(1)> https://evil.example/';

describe('rights panels', () => {
  it('insert font texts as text, never as markup or links', () => {
    const rights = {
      status: 'present',
      records: [{ kind: 'licence_url', source: 'name', name_id: 14, platform_id: 3, encoding_id: 1, language_id: 1033, status: 'ok', text: hostile, truncated: false }],
      checks: [],
      omitted: 0
    };
    const value = render(RightsReportValue, {
      props: { value: { status: 'checked', records: [{ ...rights.records[0], raw_hex: '3c696d67' }] } }
    }).body;
    expect(value).toContain('&lt;img src=x onerror=alert(1)>');
    expect(value).not.toContain('<img');
    expect(value).not.toContain('<a ');
  });

  it.each([
    ['transfer', false, false, ['For Transfer, check the rights'], ['redraws']],
    ['convert', true, false, ['redraws them'], ['For Transfer, check the rights']],
    ['convert', false, false, [], ['redraws', 'For Transfer, check the rights']],
    ['subset', false, true, ['Check that your rights permit this change and your intended use. The verification'], ['<h3']]
  ])('before-writing notice for %s (cff %s, compact %s)', (workflow, cffRedraw, compact, present, absent) => {
    const html = render(BeforeWritingRights, { props: { workflow: workflow as 'convert', cffRedraw, compact } }).body;
    expect(html).toContain(`id="${workflow}-before-writing-rights"`);
    for (const text of present) expect(html).toContain(text);
    for (const text of absent) expect(html).not.toContain(text);
  });
});
