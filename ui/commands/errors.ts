// The one error shape the page stores and shows.
import { isObject } from './values';

export interface ErrorPayload {
  code: string;
  params: Record<string, unknown>;
}


/** Any caught rejection as {code, params}; anything without a text code is sidecar_unavailable. */
export function toErrorPayload(rejection: unknown): ErrorPayload {
  if (isObject(rejection) && typeof rejection.code === 'string') {
    const params = rejection.params;
    return { code: rejection.code, params: isObject(params) ? params : {} };
  }
  return { code: 'sidecar_unavailable', params: {} };
}

/** A drop refusal as an inspection-error record, without its I/O detail. */
export function refusalToInspectedError(refusal: {
  path: string;
  error: { code: string; params?: unknown };
}): { path: string; error: string; params: Record<string, unknown> } {
  const params: Record<string, unknown> = isObject(refusal.error.params) ? { ...refusal.error.params } : {};
  delete params.detail;
  return { path: refusal.path, error: refusal.error.code, params };
}
