// The page's only door to the native side: commands, shell services and events.
// Two transports: the web view's script-message handler "brelvane", or HTTP to the
// page's own origin (the test harness). Nothing outside this module knows which runs.

import { jsonPieces, type KeptText } from './json';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface Transport {
  send(path: string, message: Record<string, unknown>): Promise<unknown>;
  open(): Promise<void>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brelvane?: MessageHandler } };
    __brelvane_event?: (name: unknown, payload: unknown) => void;
  }
}

const listeners = new Map<string, Set<EventHandler>>();

/** Hands one event to every listener of its name; a throwing listener does not stop the others. */
export function dispatchEvent(name: unknown, payload: unknown): void {
  if (typeof name !== 'string') return;
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Turns one reply object ({ok}, {err} or {bytes}) into a value or a rejection. */
export function settleReply(reply: unknown): unknown {
  if (reply !== null && typeof reply === 'object' && !Array.isArray(reply)) {
    const r = reply as Record<string, unknown>;
    if (Object.hasOwn(r, 'ok')) return r.ok;
    if (Object.hasOwn(r, 'err')) throw r.err;
    if (Object.hasOwn(r, 'bytes') && typeof r.bytes === 'string') return decodeBase64(r.bytes);
  }
  throw 'malformed reply from the native side';
}

// A message that holds kept records (a large family's face facts) goes with each record in its
// place only the first time; later it names them, and the window's side puts them back. That
// side holds the records the last such message named; for names it no longer holds it answers
// {resend: ids}, and the message goes again with those records in it.
let keptNames = 0;
const keptPrefix = Math.random().toString(36).slice(2);

function keptMessage(message: Record<string, unknown>): string {
  const pointers: string[] = [];
  const pieces = jsonPieces(message, pointers)!;
  if (pointers.length === 0) return pieces.join('');
  let text = '';
  const places: string[] = [];
  const defined: string[] = [];
  let k = 0;
  for (const piece of pieces) {
    if (typeof piece === 'string') {
      text += piece;
      continue;
    }
    text += 'null';
    if (!piece.sent) {
      piece.sent = `${keptPrefix}.${++keptNames}`;
      defined.push(`${JSON.stringify(piece.sent)}:${piece.text}`);
    }
    places.push(`${JSON.stringify(pointers[k++])}:${JSON.stringify(piece.sent)}`);
  }
  return `{"message":${text},"kept":{${places.join(',')}},"define":{${defined.join(',')}}}`;
}

function forget(message: Record<string, unknown>, names: unknown[]): void {
  for (const piece of jsonPieces(message) ?? []) {
    if (typeof piece !== 'string' && piece.sent && names.includes(piece.sent)) piece.sent = undefined;
  }
}

function webkitTransport(handler: MessageHandler): Transport {
  return {
    async send(_path, message) {
      for (let attempt = 0; ; attempt++) {
        const reply = await handler.postMessage(keptMessage(message));
        const parsed = typeof reply === 'string' ? JSON.parse(reply) : reply;
        const resend = parsed !== null && typeof parsed === 'object' ? (parsed as { resend?: unknown }).resend : undefined;
        if (Array.isArray(resend) && attempt === 0) {
          forget(message, resend);
          continue;
        }
        return settleReply(parsed);
      }
    },
    // Events arrive through window.__brelvane_event, which is always installed.
    open: () => Promise.resolve()
  };
}

function httpTransport(): Transport {
  const token = readToken();
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers['X-Brelvane-Token'] = token;
  let source: Promise<void> | null = null;

  return {
    async send(path, message) {
      let response: Response;
      try {
        response = await fetch(path, {
          method: 'POST',
          headers,
          body: requestBody(message.args ?? {}),
          credentials: 'same-origin'
        });
      } catch (error) {
        throw String(error);
      }
      if (response.status !== 200) throw `request failed with status ${response.status}`;
      const type = response.headers.get('Content-Type') ?? '';
      if (type.startsWith('application/octet-stream')) {
        return new Uint8Array(await response.arrayBuffer());
      }
      return settleReply(await response.json());
    },
    open() {
      if (source) return source;
      source = new Promise<void>((resolve, reject) => {
        const url = token ? `/events?token=${encodeURIComponent(token)}` : '/events';
        const events = new EventSource(url);
        let opened = false;
        events.onopen = () => {
          opened = true;
          resolve();
        };
        events.onmessage = (message) => {
          let data: unknown;
          try {
            data = JSON.parse(message.data);
          } catch {
            return;
          }
          if (data !== null && typeof data === 'object') {
            const d = data as Record<string, unknown>;
            dispatchEvent(d.event, d.payload);
          }
        };
        events.onerror = () => {
          if (!opened) {
            events.close();
            source = null;
            reject('event stream unavailable');
          }
        };
      });
      return source;
    }
  };
}

// The request's JSON text. One with kept records goes as a Blob of their UTF-8 bytes, each
// encoded once: the browser then neither encodes nor copies the whole text on the page's thread.
const encoder = new TextEncoder();

function requestBody(args: unknown): string | Blob {
  const pieces = jsonPieces(args)!;
  if (pieces.length === 1 && typeof pieces[0] === 'string') return pieces[0];
  const bytesOf = (piece: KeptText) => (piece.bytes ??= encoder.encode(piece.text));
  return new Blob(pieces.map((piece) => (typeof piece === 'string' ? piece : bytesOf(piece))));
}

function readToken(): string | null {
  try {
    return new URL(window.location.href).searchParams.get('token');
  } catch {
    return null;
  }
}

let transport: Transport | null = null;

function current(): Transport {
  if (!transport) {
    const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.brelvane : undefined;
    transport = handler ? webkitTransport(handler) : httpTransport();
  }
  return transport;
}

if (typeof window !== 'undefined') {
  window.__brelvane_event = dispatchEvent;
}

/** Calls one application command with its argument object. */
export function callCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return current().send(`/invoke/${encodeURIComponent(name)}`, { kind: 'command', name, args });
}

/** Calls one operation of a shell service (dialog, opener, window). */
export function callService(
  service: string,
  op: string,
  args: Record<string, unknown> = {}
): Promise<unknown> {
  return current().send(`/service/${encodeURIComponent(service)}/${encodeURIComponent(op)}`, {
    kind: 'service',
    service,
    op,
    args
  });
}

/** Listens to one event by name; resolves once events of that name can arrive. */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  await current().open();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  return () => {
    listeners.get(event)?.delete(entry);
  };
}

/** Test hook: forget the chosen transport and every listener. */
export function resetBridgeForTests(): void {
  transport = null;
  listeners.clear();
}
