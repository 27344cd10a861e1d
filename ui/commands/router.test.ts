import { describe, expect, it } from 'vitest';
import type { EventHandler } from './bridge';
import { RunRouter, TransferEventRouter } from './router';

function fakeEvents() {
  const handlers: Record<string, EventHandler[]> = { progress: [], finished: [] };
  let listenCalls = 0;
  let failFinished = 0;
  const listener = (name: 'progress' | 'finished') => async (handler: EventHandler) => {
    listenCalls++;
    await Promise.resolve();
    if (name === 'finished' && failFinished > 0) {
      failFinished--;
      throw 'listen failed';
    }
    handlers[name].push(handler);
    return () => {
      handlers[name] = handlers[name].filter((h) => h !== handler);
    };
  };
  return {
    handlers,
    listenProgress: listener('progress'),
    listenFinished: listener('finished'),
    emit: (name: 'progress' | 'finished', payload: unknown) => handlers[name].forEach((h) => h(payload)),
    get listenCalls() {
      return listenCalls;
    },
    failNextFinished() {
      failFinished++;
    }
  };
}

function makeRouter() {
  const events = fakeEvents();
  const store = { runId: null as string | null, seen: [] as string[] };
  const router = new RunRouter<{ run_id: string; event: string }, { run_id: string }>(
    {
      currentRunId: () => store.runId,
      storeRunId: (id) => (store.runId = id),
      progress: (p) => store.seen.push(`${p.run_id}:${p.event}`),
      finished: (f) => store.seen.push(`${f.run_id}:finished`)
    },
    events.listenProgress,
    events.listenFinished
  );
  return { events, store, router };
}

describe('RunRouter', () => {
  it('replays events that arrive before the answer and drops those of other runs', async () => {
    const { events, store, router } = makeRouter();
    await router.connect();
    const started = router.start(async () => {
      events.emit('progress', { run_id: 'run-7', event: 'read' });
      events.emit('finished', { run_id: 'run-3' });
      events.emit('progress', { run_id: 'run-7', event: 'planned' });
      return 'run-7';
    });
    await expect(started).resolves.toBe('run-7');
    events.emit('progress', { run_id: 'run-7', event: 'done' });
    events.emit('progress', { run_id: 'run-8', event: 'read' });
    expect(store.runId).toBe('run-7');
    expect(store.seen).toEqual(['run-7:read', 'run-7:planned', 'run-7:done']);
  });

  it('drops every event while no run id is set', async () => {
    const { events, store, router } = makeRouter();
    await router.connect();
    events.emit('progress', { run_id: 'run-1', event: 'read' });
    events.emit('finished', { run_id: null });
    expect(store.seen).toEqual([]);
  });

  it('drops the queue and stores no id when the start fails', async () => {
    const { events, store, router } = makeRouter();
    await expect(
      router.start(async () => {
        events.emit('progress', { run_id: 'run-9', event: 'read' });
        throw { code: 'engine_request_limit', params: { bytes: 1 } };
      })
    ).rejects.toEqual({ code: 'engine_request_limit', params: { bytes: 1 } });
    store.runId = 'run-9';
    events.emit('progress', { run_id: 'run-9', event: 'done' });
    expect(store.seen).toEqual(['run-9:done']);
  });

  it('creates one pair of listeners for concurrent connects and retries after a failure', async () => {
    const { events, router } = makeRouter();
    events.failNextFinished();
    const [a, b] = [router.connect(), router.connect()];
    expect(a).toBe(b);
    await expect(a).rejects.toBe('listen failed');
    expect(events.handlers.progress).toHaveLength(0);
    await router.connect();
    await router.connect();
    expect(events.handlers.progress).toHaveLength(1);
    expect(events.handlers.finished).toHaveLength(1);
    expect(events.listenCalls).toBe(4);
  });

  it('fails a start whose connection fails, without calling the write', async () => {
    const { events, router } = makeRouter();
    events.failNextFinished();
    let called = false;
    await expect(router.start(async () => ((called = true), 'run-1'))).rejects.toBe('listen failed');
    expect(called).toBe(false);
  });
});

describe('TransferEventRouter', () => {
  it('queues while awaiting the run id and replays in order; clears state on failure', async () => {
    const events = fakeEvents();
    const store = { runId: null as string | null, seen: [] as string[] };
    const router = new TransferEventRouter<{ run_id: string; event: string }, { run_id: string }>(
      {
        currentRunId: () => store.runId,
        storeRunId: (id) => (store.runId = id),
        progress: (p) => store.seen.push(p.event),
        finished: () => store.seen.push('finished')
      },
      events.listenProgress,
      events.listenFinished
    );
    await router.connectTransferEvents();
    await router.startWrite(async () => {
      events.emit('progress', { run_id: 'transfer-run-5', event: 'reading' });
      events.emit('progress', { run_id: 'transfer-run-4', event: 'stale' });
      return 'transfer-run-5';
    });
    events.emit('finished', { run_id: 'transfer-run-5' });
    expect(store.seen).toEqual(['reading', 'finished']);

    await expect(
      router.startWrite(async () => {
        events.emit('progress', { run_id: 'transfer-run-5', event: 'late' });
        throw 'no';
      })
    ).rejects.toBe('no');
    expect(router.awaitingRunId).toBe(false);
    expect(router.queue).toEqual([]);
    expect(store.seen).toEqual(['reading', 'finished']);
  });
});
