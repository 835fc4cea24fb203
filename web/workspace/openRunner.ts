// Where signature checks and decryptions run: a small pool of workers when the platform has them,
// else this thread, a few jobs per task so the page keeps answering.
import { openJob, type OpenJob } from './openJob';

export interface OpenRunner {
  /** How many more batches it would start at once right now. */
  readonly capacity: number;
  /** Jobs per batch. */
  readonly batchSize: number;
  /** Opens every job; the texts come back in job order. */
  run(jobs: OpenJob[]): Promise<string[]>;
}

const yieldToEventLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Runs batches one at a time on this thread, each in a task of its own. */
export class InlineRunner implements OpenRunner {
  readonly batchSize = 2;
  private running = 0;

  get capacity(): number {
    return this.running === 0 ? 1 : 0;
  }

  async run(jobs: OpenJob[]): Promise<string[]> {
    this.running++;
    try {
      await yieldToEventLoop();
      return jobs.map(openJob);
    } finally {
      this.running--;
    }
  }
}

interface PoolWorker {
  worker: Worker;
  inFlight: number;
}

interface Reply {
  id: number;
  texts: string[];
}

// Two batches per worker: one running, one waiting, so no worker idles between replies.
const BATCHES_PER_WORKER = 4;

/** A fixed pool of workers; after any worker fails, every batch runs on this thread instead. */
export class WorkerPoolRunner implements OpenRunner {
  readonly batchSize = 8;
  private readonly workers: PoolWorker[] = [];
  private readonly pending = new Map<number, { resolve: (texts: string[]) => void; reject: (err: unknown) => void }>();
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

  private attach(worker: Worker): PoolWorker {
    const entry: PoolWorker = { worker, inFlight: 0 };
    worker.onmessage = (event: MessageEvent<Reply>) => {
      const waiting = this.pending.get(event.data.id);
      if (!waiting) return;
      this.pending.delete(event.data.id);
      entry.inFlight--;
      waiting.resolve(event.data.texts);
    };
    worker.onerror = () => this.fail();
    worker.onmessageerror = () => this.fail();
    return entry;
  }

  private fail(): void {
    this.broken = true;
    for (const { worker } of this.workers) worker.terminate();
    this.workers.length = 0;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const w of waiting) w.reject(new Error('message worker failed'));
  }

  get capacity(): number {
    if (this.broken) return this.fallback.capacity;
    return this.workers.reduce((free, w) => free + Math.max(0, BATCHES_PER_WORKER - w.inFlight), 0);
  }

  run(jobs: OpenJob[]): Promise<string[]> {
    if (this.broken) return this.fallback.run(jobs);
    const owner = this.workers.reduce((best, w) => (w.inFlight < best.inFlight ? w : best));
    const id = this.nextId++;
    owner.inFlight++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      owner.worker.postMessage({ id, jobs });
    });
  }
}

let shared: OpenRunner | undefined;

/** The page's one runner, made on first use. */
export function sharedOpenRunner(): OpenRunner {
  if (!shared) {
    if (typeof Worker === 'undefined') {
      shared = new InlineRunner();
    } else {
      // One core stays with the page itself.
      const size = Math.min(8, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));
      shared = new WorkerPoolRunner(
        size,
        () => new Worker(new URL('./open.worker.ts', import.meta.url), { type: 'module', name: 'velmio-open' }),
      );
    }
  }
  return shared;
}
