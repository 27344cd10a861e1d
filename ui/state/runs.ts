// The run routers of the three long-running workflows, bound to their stores.
import {
  onEngineFinished,
  onEngineProgress,
  onFamilyFinished,
  onFamilyProgress,
  onTransferFinished,
  onTransferProgress,
  type RunFinished,
  type RunProgress
} from '../commands';
import { RunRouter, TransferEventRouter } from '../commands/router';
import { convertState, familyState, transferState } from './stores.svelte';

export interface RunHandlers {
  progress(payload: RunProgress): void;
  finished(payload: RunFinished): void;
}

const ignore: RunHandlers = { progress() {}, finished() {} };
const handlers: Record<'convert' | 'family' | 'transfer', RunHandlers> = {
  convert: ignore,
  family: ignore,
  transfer: ignore
};

/** Each workflow page registers what its run events change in its store. */
export function setRunHandlers(workflow: 'convert' | 'family' | 'transfer', value: RunHandlers): void {
  handlers[workflow] = value;
}

export const convertRouter = new RunRouter<RunProgress, RunFinished>(
  {
    currentRunId: () => convertState.runId,
    storeRunId: (id) => (convertState.runId = id),
    progress: (p) => handlers.convert.progress(p),
    finished: (f) => handlers.convert.finished(f)
  },
  onEngineProgress,
  onEngineFinished
);

export const familyRouter = new RunRouter<RunProgress, RunFinished>(
  {
    currentRunId: () => familyState.runId,
    storeRunId: (id) => (familyState.runId = id),
    progress: (p) => handlers.family.progress(p),
    finished: (f) => handlers.family.finished(f)
  },
  onFamilyProgress,
  onFamilyFinished
);

export const transferRouter = new TransferEventRouter<RunProgress, RunFinished>(
  {
    currentRunId: () => transferState.runId,
    storeRunId: (id) => (transferState.runId = id),
    progress: (p) => handlers.transfer.progress(p),
    finished: (f) => handlers.transfer.finished(f)
  },
  onTransferProgress,
  onTransferFinished
);

/** What the shell does when it is first shown: connect every router, ignoring failures. */
export function connectRunEvents(): void {
  convertRouter.connect().catch(() => {});
  familyRouter.connect().catch(() => {});
  transferRouter.connectTransferEvents().catch(() => {});
}
