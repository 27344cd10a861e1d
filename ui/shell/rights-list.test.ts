// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import EmbeddedRightsList from './EmbeddedRightsList.svelte';

const hostile = '<img src=x onerror=alert(1)> https://evil.example/';
const rights = {
  status: 'present',
  records: [{ kind: 'licence_url', source: 'name', name_id: 14, platform_id: 3, encoding_id: 1, language_id: 1033, status: 'ok', text: hostile, truncated: false }],
  checks: [],
  omitted: 0
};

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.innerHTML = '';
});

describe('embedded rights list', () => {
  it('makes its records when first opened, in the click, and inserts font texts as text', () => {
    component = mount(EmbeddedRightsList, { target: document.body, props: { rights, role: 'target' } });
    flushSync();
    const details = document.querySelector('details')!;
    expect(details.querySelector('summary')!.textContent).toBe('Embedded rights of the target');
    expect(details.querySelector('.rights-record')).toBeNull();

    details.querySelector('summary')!.click();
    flushSync();
    const text = details.querySelector('.rights-text')!;
    expect(text.textContent).toBe(hostile);
    expect(details.querySelector('img, a')).toBeNull();
  });

  it('makes them too when opened otherwise', () => {
    component = mount(EmbeddedRightsList, { target: document.body, props: { rights } });
    flushSync();
    const details = document.querySelector('details')!;
    details.open = true;
    details.dispatchEvent(new Event('toggle'));
    flushSync();
    expect(details.querySelectorAll('.rights-record')).toHaveLength(1);
  });
});
