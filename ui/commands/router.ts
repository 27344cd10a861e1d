// Delivers the progress and finished events of a workflow's long runs to its store,
// only for the run it started; events that arrive before the run id are queued.
import type { EventHandler, Unlisten } from './bridge';

export interface RoutedItem {
  kind: 'progress' | 'finished';
  event: { run_id?: unknown; [field: string]: unknown };
}

type Listen = (handler: EventHandler) => Promise<Unlisten>;

export interface RunRouterConfig<P, F> {
  currentRunId(): string | null;
  storeRunId(id: string): void;
  progress(payload: P): void;
  finished(payload: F): void;
}

/** Listens to a progress event, then a finished event; memoised until it fails. */
export class EventConnection {
  #connection: Promise<void> | null = null;

  constructor(
    private readonly listenProgress: Listen,
    private readonly listenFinished: Listen,
    private readonly dispatch: (item: RoutedItem) => void
  ) {}

  connect(): Promise<void> {
    if (this.#connection) return this.#connection;
    const connection = (async () => {
      const unlistenProgress = await this.listenProgress((event) =>
        this.dispatch({ kind: 'progress', event: event as RoutedItem['event'] })
      );
      try {
        await this.listenFinished((event) =>
          this.dispatch({ kind: 'finished', event: event as RoutedItem['event'] })
        );
      } catch (error) {
        unlistenProgress();
        throw error;
      }
    })();
    this.#connection = connection;
    connection.catch(() => {
      if (this.#connection === connection) this.#connection = null;
    });
    return connection;
  }
}

function deliver<P, F>(config: RunRouterConfig<P, F>, item: RoutedItem): void {
  const current = config.currentRunId();
  if (current === null || current !== item.event?.run_id) return;
  if (item.kind === 'progress') config.progress(item.event as P);
  else config.finished(item.event as F);
}

export class RunRouter<P = unknown, F = unknown> {
  #queueing = false;
  #queue: RoutedItem[] = [];
  readonly #events: EventConnection;

  constructor(
    private readonly config: RunRouterConfig<P, F>,
    listenProgress: Listen,
    listenFinished: Listen
  ) {
    this.#events = new EventConnection(listenProgress, listenFinished, (item) => this.dispatch(item));
  }

  connect(): Promise<void> {
    return this.#events.connect();
  }

  dispatch(item: RoutedItem): void {
    if (this.#queueing) {
      this.#queue.push(item);
      return;
    }
    deliver(this.config, item);
  }

  begin(): void {
    this.#queueing = true;
  }

  acknowledge(runId: string): void {
    this.config.storeRunId(runId);
    this.#queueing = false;
    const queued = this.#queue;
    this.#queue = [];
    for (const item of queued) deliver(this.config, item);
  }

  reject(): void {
    this.#queueing = false;
    this.#queue = [];
  }

  /**
   * Starts a run: connect, `prepare` (may fail), begin, the write command, acknowledge.
   * Any failure resets the router and is passed on.
   */
  async start(write: () => Promise<string>, prepare?: () => Promise<void>): Promise<string> {
    try {
      await this.connect();
      if (prepare) await prepare();
      this.begin();
      const runId = await write();
      this.acknowledge(runId);
      return runId;
    } catch (error) {
      this.reject();
      throw error;
    }
  }
}

/** The transfer workflow's router: the same rule with an awaiting flag beside its store. */
export class TransferEventRouter<P = unknown, F = unknown> {
  awaitingRunId = false;
  queue: RoutedItem[] = [];
  readonly #events: EventConnection;

  constructor(
    private readonly config: RunRouterConfig<P, F>,
    listenProgress: Listen,
    listenFinished: Listen
  ) {
    this.#events = new EventConnection(listenProgress, listenFinished, (item) => this.route(item));
  }

  connectTransferEvents(): Promise<void> {
    return this.#events.connect();
  }

  route(item: RoutedItem): void {
    if (this.awaitingRunId) {
      this.queue.push(item);
      return;
    }
    deliver(this.config, item);
  }

  /** Calls the write with queueing on; stores its run id, then replays the queue in order. */
  async startWrite(write: () => Promise<string>): Promise<string> {
    this.queue = [];
    this.awaitingRunId = true;
    try {
      const runId = await write();
      this.config.storeRunId(runId);
      this.awaitingRunId = false;
      const queued = this.queue;
      this.queue = [];
      for (const item of queued) this.route(item);
      return runId;
    } finally {
      this.awaitingRunId = false;
      this.queue = [];
    }
  }
}
