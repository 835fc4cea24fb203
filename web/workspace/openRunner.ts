// Where signature checks and decryptions run. Where the platform verifies the signatures itself
// (Chromium's Web Crypto implements ML-DSA), the work left per message is small, and it runs on
// this thread: handing a message to a worker and back costs more than opening it here, and
// workers take their own start-up and memory. Signatures that only the script can verify take
// milliseconds each; they go to a small pool of workers.
import { dsaVerifiedByPlatform, signatureForProfile, type SecurityProfile } from '../crypto/postQuantum';
import { yieldTask } from '../platform/schedule';
import { WorkerPool } from '../platform/workerCall';
import { openJob, openJobAsync, type OpenJob } from './openJob';

export interface OpenRunner {
  /**
   * Opens every job; the texts come back in job order. A batch whose signal has aborted before it
   * starts is not run, and its promise fails.
   */
  run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]>;
}

const aborted = () => new DOMException('the batch is no longer wanted', 'AbortError');

/** Runs every batch on this thread, each in a task of its own. */
export class InlineRunner implements OpenRunner {
  async run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]> {
    await yieldTask();
    if (signal?.aborted) throw aborted();
    return jobs.map(openJob);
  }
}

// One batch running in each worker and one waiting there, so no worker idles between replies;
// the rest wait on the page and go to whichever worker is free first.
const BATCHES_PER_WORKER = 2;

/** A fixed pool of workers fed from one queue; after any worker fails, every batch runs on this thread. */
export class WorkerPoolRunner implements OpenRunner {
  private readonly pool: WorkerPool<OpenJob[], string[]>;

  constructor(size: number, create: () => Worker) {
    const here = new InlineRunner();
    this.pool = new WorkerPool(create, {
      size,
      perWorker: BATCHES_PER_WORKER,
      here: (jobs, signal) => here.run(jobs, signal),
      lostError: 'message worker failed',
    });
  }

  run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]> {
    return this.pool.call(jobs, signal);
  }
}

// Whether the platform verifies each profile's signatures: asked once, by importing a key of the
// right length (any such bytes decode), and remembered.
const platformAnswers = new Map<string, boolean | Promise<boolean>>();

function platformVerifies(profile: unknown): boolean | Promise<boolean> {
  const name = String(profile);
  let answer = platformAnswers.get(name);
  if (answer === undefined) {
    let keyLength: number;
    try {
      keyLength = signatureForProfile(profile as SecurityProfile).dsa.lengths.publicKey!;
    } catch {
      // Not a profile: the script's own check turns the message into its placeholder.
      platformAnswers.set(name, false);
      return false;
    }
    answer = dsaVerifiedByPlatform(profile as SecurityProfile, new Uint8Array(keyLength)).catch(() => false);
    platformAnswers.set(name, answer);
    void answer.then((known) => platformAnswers.set(name, known));
  }
  return answer;
}

const verifiedHere = (job: OpenJob): boolean | Promise<boolean> =>
  job.kind === 'group' && platformVerifies((job.envelope as { profile?: unknown } | null)?.profile);

/**
 * Opens group messages whose signatures the platform verifies on this thread, with many checks
 * under way at once; everything else goes to the runner that `scriptRunner` makes, on first need.
 */
export class PlatformFirstRunner implements OpenRunner {
  private script: OpenRunner | undefined;

  constructor(private readonly scriptRunner: () => OpenRunner) {}

  /**
   * Asks the platform about `profile` now and, where it does not verify those signatures, makes
   * the script's runner at once: its workers start up (and warm up) while the page is still
   * signing in and fetching, instead of when the first messages already wait for them.
   */
  async prepare(profile: SecurityProfile): Promise<void> {
    if (!(await platformVerifies(profile))) this.script ??= this.scriptRunner();
  }

  async run(jobs: OpenJob[], signal?: AbortSignal): Promise<string[]> {
    if (signal?.aborted) throw aborted();
    let here = jobs.map(verifiedHere);
    if (here.some((h) => typeof h !== 'boolean')) here = await Promise.all(here);
    const texts: Promise<string>[] = [];
    const elsewhere: number[] = [];
    jobs.forEach((job, i) => (here[i] ? texts.push(openJobAsync(job)) : elsewhere.push(i)));
    if (elsewhere.length === 0) return Promise.all(texts);
    this.script ??= this.scriptRunner();
    const [ours, theirs] = await Promise.all([
      Promise.all(texts),
      this.script.run(
        elsewhere.map((i) => jobs[i]!),
        signal,
      ),
    ]);
    const out: string[] = [];
    let o = 0;
    let t = 0;
    for (let i = 0; i < jobs.length; i++) out.push(elsewhere[t] === i ? theirs[t++]! : ours[o++]!);
    return out;
  }
}

// Workers for the script's signature checks (the desktop window's engine has no ML-DSA of its
// own), which take milliseconds each: there a hand-over costs little beside the work. Measured in
// the window on the busy channel (8 cores): 3 workers opened it in 6.6 s, 6 in 5.9 s, 8 in 5.8 s.
const SCRIPT_WORKERS = 6;

let shared: OpenRunner | undefined;

/**
 * The page's one runner, made on first use; making it early asks the platform in time and, where
 * the script verifies, starts the workers before the first channel needs them.
 */
export function sharedOpenRunner(): OpenRunner {
  if (!shared) {
    // Where workers cannot be made, the pool runs every batch on this thread.
    const runner = new PlatformFirstRunner(
      () =>
        new WorkerPoolRunner(
          SCRIPT_WORKERS,
          () => new Worker(new URL('./open.worker.ts', import.meta.url), { type: 'module', name: 'velmio-open' }),
        ),
    );
    void runner.prepare('STRONG');
    shared = runner;
  }
  return shared;
}
