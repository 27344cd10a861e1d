import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Posted = { message: string };

async function loadWithWebkit(reply: (message: unknown) => unknown) {
  const posted: Posted[] = [];
  vi.stubGlobal('window', {
    location: { href: 'brelvane://localhost/' },
    webkit: {
      messageHandlers: {
        brelvane: {
          postMessage: (message: string) => {
            posted.push({ message });
            return Promise.resolve(JSON.stringify(reply(JSON.parse(message))));
          }
        }
      }
    }
  });
  vi.resetModules();
  const bridge = await import('./bridge');
  return { bridge, posted };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('web view transport', () => {
  it('posts one JSON string per command and service call', async () => {
    const { bridge, posted } = await loadWithWebkit(() => ({ ok: 1 }));
    await bridge.callCommand('reveal', { path: '/a' });
    await bridge.callService('dialog', 'open', { multiple: true });
    expect(posted.map((p) => JSON.parse(p.message))).toEqual([
      { kind: 'command', name: 'reveal', args: { path: '/a' } },
      { kind: 'service', service: 'dialog', op: 'open', args: { multiple: true } }
    ]);
  });

  it('sends a kept record whole once, then by name, and again when the window no longer holds it', async () => {
    // The window's side: holds defined records and puts them back in place.
    const held = new Map<string, unknown>();
    let evict = false;
    const { bridge, posted } = await loadWithWebkit((m) => {
      const { message, kept, define } = m as { message?: Record<string, unknown>; kept: Record<string, string>; define: Record<string, unknown> };
      if (!message) return { ok: m };
      for (const [name, record] of Object.entries(define)) held.set(name, record);
      if (evict) {
        evict = false;
        held.delete(Object.values(kept)[1]);
      }
      const missing = Object.values(kept).filter((name) => !held.has(name));
      if (missing.length) return { resend: missing };
      for (const [pointer, name] of Object.entries(kept)) {
        const steps = pointer.split('/').slice(1).map((step) => step.replaceAll('~1', '/').replaceAll('~0', '~'));
        let at = message as Record<string, unknown>;
        for (const step of steps.slice(0, -1)) at = at[step] as Record<string, unknown>;
        expect(at[steps.at(-1)!]).toBeNull();
        at[steps.at(-1)!] = held.get(name);
      }
      return { ok: message };
    });
    const { keepWhole } = await import('./json');
    const faces = [1, 2, 3].map((n) => keepWhole({ face_id: `f${n}`, name: `Font/~${n}` }, []));
    const args = { session: { faces, 'a/b~c': [{ x: 1 }, faces[0]] } };
    const sent = { kind: 'command', name: 'family_plan', args };
    const defined = () => Object.keys(JSON.parse(posted.at(-1)!.message).define).length;

    await expect(bridge.callCommand('family_plan', args)).resolves.toEqual(sent);
    expect(defined()).toBe(3);
    await expect(bridge.callCommand('family_plan', args)).resolves.toEqual(sent);
    expect(defined()).toBe(0);
    expect(posted.at(-1)!.message.length).toBeLessThan(posted[0].message.length);
    evict = true;
    await expect(bridge.callCommand('family_plan', args)).resolves.toEqual(sent);
    expect(posted).toHaveLength(4);
    expect(defined()).toBe(1);
    // A message without kept records goes as it is.
    await expect(bridge.callCommand('reveal', { path: '/a' })).resolves.toEqual({ kind: 'command', name: 'reveal', args: { path: '/a' } });
  });

  it('resolves ok values, rejects err values and decodes bytes', async () => {
    const { bridge } = await loadWithWebkit((m) => {
      const name = (m as { name: string }).name;
      if (name === 'good') return { ok: { a: null } };
      if (name === 'nothing') return { ok: null };
      if (name === 'bytes') return { bytes: 'AAH/' };
      if (name === 'bad') return { err: { code: 'report_missing', params: {} } };
      return { err: `Command ${name} not found` };
    });
    await expect(bridge.callCommand('good')).resolves.toEqual({ a: null });
    await expect(bridge.callCommand('nothing')).resolves.toBeNull();
    await expect(bridge.callCommand('bytes')).resolves.toEqual(new Uint8Array([0, 1, 255]));
    await expect(bridge.callCommand('bad')).rejects.toEqual({ code: 'report_missing', params: {} });
    await expect(bridge.callCommand('nope')).rejects.toBe('Command nope not found');
  });

  it('fans events out to the listeners of their name only', async () => {
    const { bridge } = await loadWithWebkit(() => ({ ok: null }));
    const seen: unknown[] = [];
    const stop = await bridge.listen('engine://progress', (p) => seen.push(p));
    await bridge.listen('engine://finished', () => seen.push('wrong'));
    const dispatch = (globalThis.window as Window).__brelvane_event!;
    dispatch('engine://progress', { run_id: 'run-1' });
    stop();
    dispatch('engine://progress', { run_id: 'run-2' });
    expect(seen).toEqual([{ run_id: 'run-1' }]);
  });
});

describe('reply forms', () => {
  beforeEach(() => vi.resetModules());
  it.each([[null], ['text'], [[1]], [{}], [{ bytes: 3 }]])('refuses malformed reply %j', async (reply) => {
    const { settleReply } = await import('./bridge');
    expect(() => settleReply(reply)).toThrow();
  });
});

describe('HTTP transport', () => {
  it('posts the arguments to its own origin with the page token and reads every answer form', async () => {
    const requests: { url: string; body: string; token: string | null }[] = [];
    vi.stubGlobal('window', { location: { href: 'http://127.0.0.1:4000/?token=abc' } });
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const headers = init.headers as Record<string, string>;
      requests.push({ url, body: String(init.body), token: headers['X-Brelvane-Token'] ?? null });
      if (url.endsWith('/transfer_preview_font')) {
        return new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'application/octet-stream' } });
      }
      if (url.endsWith('/cancel')) return new Response('token required', { status: 403 });
      if (url.endsWith('/read_report')) return Response.json({ err: { code: 'report_missing', params: {} } });
      return Response.json({ ok: 'done' });
    });
    vi.resetModules();
    const bridge = await import('./bridge');
    await expect(bridge.callCommand('reveal', { path: '/a b' })).resolves.toBe('done');
    await expect(bridge.callService('opener', 'open_url', { url: 'https://x/' })).resolves.toBe('done');
    await expect(bridge.callCommand('transfer_preview_font', { role: 'now' })).resolves.toEqual(new Uint8Array([1, 2, 3]));
    await expect(bridge.callCommand('read_report', { path: '/r' })).rejects.toEqual({ code: 'report_missing', params: {} });
    await expect(bridge.callCommand('cancel', { runId: 'run-1' })).rejects.toBeTypeOf('string');
    expect(requests.slice(0, 2)).toEqual([
      { url: '/invoke/reveal', body: '{"path":"/a b"}', token: 'abc' },
      { url: '/service/opener/open_url', body: '{"url":"https://x/"}', token: 'abc' }
    ]);
  });
});

describe('a request with kept records', () => {
  const message = async () => {
    const { keepWhole } = await import('./json');
    const face = (n: number) => keepWhole(Object.assign(Object.create(null), { face_id: `f${n}`, path: `/é/${n}"`, glyph_names: ['A', '😀'] }), []);
    return { session: { faces: [face(1), face(2)], edits: [{ face_id: 'f1', family_name: 'X', style_name: undefined }], installed_scan: null } };
  };

  it('sends the same bytes as JSON.stringify over HTTP', async () => {
    const bodies: Uint8Array[] = [];
    vi.stubGlobal('window', { location: { href: 'http://127.0.0.1:4000/?token=abc' } });
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      bodies.push(new Uint8Array(await new Response(init.body).arrayBuffer()));
      return Response.json({ ok: null });
    });
    vi.resetModules();
    const bridge = await import('./bridge');
    const args = await message();
    await bridge.callCommand('family_plan', args);
    await bridge.callCommand('family_plan', args);
    const expected = new TextEncoder().encode(JSON.stringify(args));
    expect(bodies).toEqual([expected, expected]);
  });
});
