// A conversion through the harness's command endpoints with the real engine: progress events,
// a finished event with code 0, and the report read back with read_report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startHarness } from './harness.mjs';

async function invoke(harness, command, args) {
  const res = await fetch(`${harness.origin}/invoke/${command}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-brelvane-token': harness.token },
    body: JSON.stringify(args)
  });
  assert.equal(res.status, 200);
  return res.json();
}

// Subscribes to the server-sent events; `collected` then gathers them until `done(events)` says so.
async function collectEvents(harness, signal, done) {
  const res = await fetch(`${harness.origin}/events`, {
    headers: { 'x-brelvane-token': harness.token },
    signal
  });
  return { collected: gather(res, done) };
}

async function gather(res, done) {
  const events = [];
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const chunk of res.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const frame = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const data = frame
        .split('\n')
        .filter((l) => l.startsWith('data: '))
        .map((l) => l.slice(6))
        .join('\n');
      if (data) events.push(JSON.parse(data));
      if (done(events)) return events;
    }
  }
  return events;
}

test('convert streams its events and writes a report that read_report returns', async () => {
  const harness = await startHarness();
  const abort = new AbortController();
  try {
    const out = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'run-'));
    const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
    let runId = null;
    const { collected: finished } = await collectEvents(harness, abort.signal, (events) =>
      events.some((e) => e.event === 'engine://finished' && e.payload.run_id === runId)
    );
    const answer = await invoke(harness, 'convert', {
      request: {
        paths: [font],
        target: 'woff2',
        out_dir: out,
        report: path.join(out, 'report.json'),
        compress_kerning: true,
        legacy_kern: false,
        relink_family: false,
        subset: null,
        instance: null
      }
    });
    assert.ok(typeof answer.ok === 'string' && /^run-\d+$/.test(answer.ok), JSON.stringify(answer));
    runId = answer.ok;
    const events = (await finished).filter((e) => e.payload.run_id === runId);
    const progress = events.filter((e) => e.event === 'engine://progress').map((e) => e.payload.event);
    assert.deepEqual(progress, ['read', 'planned', 'converted', 'done']);
    const end = events.at(-1);
    assert.equal(end.event, 'engine://finished');
    assert.equal(end.payload.code, 0);
    assert.equal(end.payload.cancelled, false);

    const done = events.find((e) => e.payload.event === 'done').payload;
    const report = await invoke(harness, 'read_report', { path: done.report });
    assert.ok(report.ok, JSON.stringify(report));
    assert.equal(report.ok.items.length, 1);
    assert.ok(readdirSync(out).some((f) => f.endsWith('.woff2')));
  } finally {
    abort.abort();
    await harness.stop();
  }
});
