import { describe, expect, it } from 'vitest';
import { refusalToInspectedError, toErrorPayload } from './errors';

describe('toErrorPayload', () => {
  it.each([
    [{ code: 'report_missing' }, { code: 'report_missing', params: {} }],
    [{ code: 'report_missing', params: null }, { code: 'report_missing', params: {} }],
    [{ code: 'engine_output_limit', params: { limit: 1, bytes: 2 } }, { code: 'engine_output_limit', params: { limit: 1, bytes: 2 } }],
    [{ code: 'x', params: 'text' }, { code: 'x', params: {} }],
    ['path is not absolute: rel/a.otf', { code: 'sidecar_unavailable', params: {} }],
    [{ code: 7 }, { code: 'sidecar_unavailable', params: {} }],
    [null, { code: 'sidecar_unavailable', params: {} }],
    [undefined, { code: 'sidecar_unavailable', params: {} }],
    [42, { code: 'sidecar_unavailable', params: {} }],
    [new Error('boom'), { code: 'sidecar_unavailable', params: {} }]
  ])('%j', (rejection, expected) => {
    expect(toErrorPayload(rejection)).toEqual(expected);
  });
});

describe('refusalToInspectedError', () => {
  it('keeps the code and params but never the I/O detail', () => {
    const refusal = { path: '/a/b.zip', error: { code: 'input_unreadable', params: { path: '/a/b.zip', detail: 'EACCES' } } };
    expect(refusalToInspectedError(refusal)).toEqual({ path: '/a/b.zip', error: 'input_unreadable', params: { path: '/a/b.zip' } });
    expect(refusal.error.params.detail).toBe('EACCES');
    expect(refusalToInspectedError({ path: '/x', error: { code: 'unsafe_member' } })).toEqual({ path: '/x', error: 'unsafe_member', params: {} });
  });
});
