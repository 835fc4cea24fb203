// Where signature checks and decryptions run: a pool of workers when the platform has them, else
// this thread, one batch per task so the page keeps answering.
import { openJob, type OpenJob } from './openJob';
import { yieldTask } from './schedule';

export interface OpenRunner {
  /**
   * Opens every job; the texts come back in job order. A batch whose signal has aborted before it
   * starts is not run, and its promise fails.
   */
  run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]>;
}

// Record bytes are handed over, not copied: the jobs are not used again.
const transferables = (jobs: OpenJob[]): ArrayBuffer[] =>
  jobs.flatMap((job) => (job.kind === 'group' && job.record ? [job.record.buffer as ArrayBuffer] : []));

const aborted = () => new DOMException('the batch is no longer wanted', 'AbortError');

/** Runs every batch on this thread, each in a task of its own. */
export class InlineRunner implements OpenRunner {
  async run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]> {
    await yieldTask();
    if (signal?.aborted) throw aborted();
    return jobs.map(openJob);
  }
}

interface Batch {
  jobs: OpenJob[];
  signal?: AbortSignal;
  resolve: (texts: string[]) => void;
  reject: (err: unknown) => void;
}

interface PoolWorker {
  worker: Worker;
  inFlight: number;
}

interface Reply {
  id: number;
  texts: string[];
}

// One batch running in each worker and one waiting there, so no worker idles between replies;
// the rest wait here and go to whichever worker is free first.
const BATCHES_PER_WORKER = 2;

/** A fixed pool of workers fed from one queue; after any worker fails, every batch runs on this thread. */
export class WorkerPoolRunner implements OpenRunner {
  private readonly workers: PoolWorker[] = [];
  private readonly sent = new Map<number, { batch: Batch; owner: PoolWorker }>();
  private waiting: Batch[] = [];
  private nextId = 1;
  private broken = false;
  private readonly fallback = new InlineRunner();

  constructor(size: number, create: () => Worker) {
    try {
      for (let i = 0; i < size; i++) this.workers.push(this.attach(create()));
    } catch {
      this.fail();
    }
  }

  run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]> {
    if (this.broken) return this.fallback.run(jobs, signal);
    return new Promise((resolve, reject) => {
      this.waiting.push({ jobs, signal, resolve, reject });
      this.feed();
    });
  }

  private attach(worker: Worker): PoolWorker {
    const entry: PoolWorker = { worker, inFlight: 0 };
    worker.onmessage = (event: MessageEvent<Reply>) => {
      const done = this.sent.get(event.data.id);
      if (!done) return;
      this.sent.delete(event.data.id);
      entry.inFlight--;
      done.batch.resolve(event.data.texts);
      this.feed();
    };
    worker.onerror = () => this.fail();
    worker.onmessageerror = () => this.fail();
    return entry;
  }

  private feed(): void {
    for (const owner of this.workers) {
      while (owner.inFlight < BATCHES_PER_WORKER) {
        const batch = this.waiting.shift();
        if (!batch) return;
        if (batch.signal?.aborted) {
          batch.reject(aborted());
          continue;
        }
        const id = this.nextId++;
        owner.inFlight++;
        this.sent.set(id, { batch, owner });
        owner.worker.postMessage({ id, jobs: batch.jobs }, transferables(batch.jobs));
      }
    }
  }

  private fail(): void {
    this.broken = true;
    for (const { worker } of this.workers) worker.terminate();
    this.workers.length = 0;
    // Batches handed to a worker are lost with it; the waiting ones run here.
    const lost = [...this.sent.values()];
    this.sent.clear();
    for (const { batch } of lost) batch.reject(new Error('message worker failed'));
    const waiting = this.waiting;
    this.waiting = [];
    for (const batch of waiting) this.fallback.run(batch.jobs, batch.signal).then(batch.resolve, batch.reject);
  }
}

let shared: OpenRunner | undefined;

/** The page's one runner, made on first use; making it early lets its workers warm up in time. */
export function sharedOpenRunner(): OpenRunner {
  if (!shared) {
    if (typeof Worker === 'undefined') {
      shared = new InlineRunner();
    } else {
      // Two cores stay with the page itself: its own thread, and the history reader, the garbage
      // collector and the compositor; any more workers only take time from them.
      const size = Math.min(8, Math.max(1, (navigator.hardwareConcurrency || 2) - 2));
      shared = new WorkerPoolRunner(
        size,
        () => new Worker(new URL('./open.worker.ts', import.meta.url), { type: 'module', name: 'velmio-open' }),
      );
    }
  }
  return shared;
}
