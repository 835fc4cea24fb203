import { afterEach, describe, expect, it, vi } from 'vitest';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { groupMessageKey } from '../crypto/groupEnvelope';
import { randomBytes } from '../crypto/encodings';
import { groupMessage, makeSender } from './testing/messages';
import { openJob, TEXT_GROUP_FAILED, type GroupOpenJob, type OpenJob } from './openJob';
import { WorkerPoolRunner, type OpenRunner } from './openRunner';

// A job that fails at once: no signature.
const job = (n: number): GroupOpenJob => ({ kind: 'group', envelope: { n }, messageKey: new Uint8Array(32) });

/** A worker that answers only when told to, with the real job code. */
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  inbox: { id: number; jobs: OpenJob[] }[] = [];
  terminated = false;
  postMessage({ id, request }: { id: number; request: OpenJob[] }) {
    this.inbox.push({ id, jobs: request });
  }
  answerFirst() {
    const { id, jobs } = this.inbox.shift()!;
    this.onmessage?.({ data: { id, reply: jobs.map(openJob) } });
  }
  terminate() {
    this.terminated = true;
  }
}

function pool(size: number) {
  const workers: FakeWorker[] = [];
  const runner = new WorkerPoolRunner(size, () => {
    const worker = new FakeWorker();
    workers.push(worker);
    return worker as unknown as Worker;
  });
  return { runner, workers };
}

describe('WorkerPoolRunner', () => {
  it('keeps two batches in each worker, gives the next one to whichever is free first, and answers in job order', async () => {
    const { runner, workers } = pool(2);
    const results = Array.from({ length: 6 }, (_, i) =>
      runner.run([job(2 * i), { ...job(2 * i + 1), envelope: { sig_b64: 'x' } }]),
    );
    const ns = (w: FakeWorker) =>
      w.inbox.map((b) => (b.jobs[0]!.kind === 'group' ? (b.jobs[0]!.envelope as { n: number }).n : -1));
    expect(workers.map(ns)).toEqual([
      [0, 2],
      [4, 6],
    ]);

    workers[1]!.answerFirst();
    workers[1]!.answerFirst();
    expect(workers.map(ns)).toEqual([
      [0, 2],
      [8, 10],
    ]);
    while (workers.some((w) => w.inbox.length > 0)) for (const w of workers) if (w.inbox.length > 0) w.answerFirst();
    for (const texts of await Promise.all(results)) expect(texts).toEqual([TEXT_GROUP_FAILED, TEXT_GROUP_FAILED]);
  });

  it('drops a batch whose signal aborted while it waited, and sends the next', async () => {
    const { runner, workers } = pool(1);
    const stop = new AbortController();
    const kept = [runner.run([job(1)]), runner.run([job(2)])];
    const dropped = runner.run([job(3)], stop.signal);
    const next = runner.run([job(4)]);
    stop.abort();
    workers[0]!.answerFirst();
    await expect(dropped).rejects.toThrow();
    expect(workers[0]!.inbox.map((b) => (b.jobs[0] as { envelope: { n: number } }).envelope.n)).toEqual([2, 4]);
    workers[0]!.answerFirst();
    workers[0]!.answerFirst();
    await Promise.all([...kept, next]);
  });

  it('fails the batches a broken pool held, runs the waiting ones and every later one on this thread', async () => {
    const { runner, workers } = pool(1);
    const sent = [runner.run([job(1)]), runner.run([job(2)])];
    const waiting = runner.run([job(3)]);
    workers[0]!.onerror?.();
    for (const batch of sent) await expect(batch).rejects.toThrow('message worker failed');
    expect(workers[0]!.terminated).toBe(true);
    expect(await waiting).toEqual([TEXT_GROUP_FAILED]);
    expect(await runner.run([job(4)])).toEqual([TEXT_GROUP_FAILED]);
    expect(workers[0]!.inbox).toHaveLength(2);
  });
});

describe('PlatformFirstRunner', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  // Where the script verifies, its workers start before the first channel's messages wait for them.
  it.each([
    { answer: 'does not verify', platform: false, made: 1 },
    { answer: 'verifies', platform: true, made: 0 },
  ])('where the platform $answer the profile, prepare makes $made script runner', async ({ platform, made }) => {
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', {
      getRandomValues: (bytes: Uint8Array) => real.getRandomValues(bytes),
      subtle: {
        importKey: (_format: string, key: Uint8Array) =>
          platform ? Promise.resolve({ publicKey: key }) : Promise.reject(new DOMException('no', 'NotSupportedError')),
      },
    });
    vi.resetModules();
    const { PlatformFirstRunner } = await import('./openRunner');
    let runners = 0;
    const runner = new PlatformFirstRunner(() => {
      runners++;
      return { run: async (jobs) => jobs.map(openJob) };
    });
    await runner.prepare('STRONG');
    expect(runners).toBe(made);
    // The script's own jobs (no profile the platform knows) go to the runner made ahead.
    await runner.run([job(1)]);
    expect(runners).toBe(1);
  });

  it('opens here what the platform verifies, hands the rest to the script runner, and answers in job order', async () => {
    // A platform that implements ML-DSA-65 (the STRONG profile) only.
    const real = globalThis.crypto;
    const subtle = real.subtle;
    const platformChecks: number[] = [];
    vi.stubGlobal('crypto', {
      getRandomValues: (bytes: Uint8Array) => real.getRandomValues(bytes),
      subtle: {
        importKey: (format: string, key: Uint8Array, algorithm: { name: string }, ...rest: [boolean, KeyUsage[]]) =>
          format !== 'raw-public'
            ? subtle.importKey(format as 'raw', key as Uint8Array<ArrayBuffer>, algorithm, ...rest)
            : algorithm.name === 'ML-DSA-65'
              ? Promise.resolve({ publicKey: key })
              : Promise.reject(new DOMException('unsupported', 'NotSupportedError')),
        verify: async (_: unknown, key: { publicKey: Uint8Array }, signature: Uint8Array, message: Uint8Array) => {
          platformChecks.push(signature.length);
          return ml_dsa65.verify(signature, message, key.publicKey);
        },
        decrypt: subtle.decrypt.bind(subtle),
      },
    });
    vi.resetModules();
    const { PlatformFirstRunner } = await import('./openRunner');

    const secret = randomBytes(32);
    const strong = makeSender('u-s', 'd-s', 's', 'STRONG');
    const base = makeSender('u-b', 'd-b', 'b', 'BASE');
    const jobOf = (sender: typeof strong, text: string, counter: number, key = secret): OpenJob => ({
      kind: 'group',
      envelope: groupMessage(sender, { id: text, text, secret, counter }).envelope,
      messageKey: groupMessageKey(key, 'c1', 1, sender.deviceId, counter),
    });
    const handedOn: OpenJob[][] = [];
    const script: OpenRunner = { run: async (jobs) => (handedOn.push(jobs), jobs.map(openJob)) };
    const runner = new PlatformFirstRunner(() => script);

    const jobs = [
      jobOf(strong, 's0', 0),
      jobOf(base, 'b0', 0),
      jobOf(strong, 's1', 1, randomBytes(32)),
      jobOf(base, 'b1', 1),
      { ...jobOf(strong, 's2', 2), envelope: null },
    ];
    expect(await runner.run(jobs)).toEqual(['s0', 'b0', TEXT_GROUP_FAILED, 'b1', TEXT_GROUP_FAILED]);
    expect(handedOn).toEqual([[jobs[1], jobs[3], jobs[4]]]);
    expect(platformChecks).toHaveLength(2);
  });
});
