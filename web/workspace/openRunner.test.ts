import { describe, expect, it } from 'vitest';
import { openJob, TEXT_GROUP_FAILED, type GroupOpenJob, type OpenJob } from './openJob';
import { WorkerPoolRunner } from './openRunner';

// A job that fails at once: no signature.
const job = (n: number): GroupOpenJob => ({ kind: 'group', envelope: { n }, messageKey: new Uint8Array(32) });

/** A worker that answers only when told to, with the real job code. */
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  inbox: { id: number; jobs: OpenJob[] }[] = [];
  transferred: unknown[] = [];
  terminated = false;
  postMessage(data: { id: number; jobs: OpenJob[] }, transfer: unknown[] = []) {
    this.inbox.push(data);
    this.transferred.push(...transfer);
  }
  answerFirst() {
    const { id, jobs } = this.inbox.shift()!;
    this.onmessage?.({ data: { id, texts: jobs.map(openJob) } });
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

  it('hands the record bytes of its jobs over to the worker instead of copying them', () => {
    const { runner, workers } = pool(1);
    const bytes = [new Uint8Array(4), new Uint8Array(8)];
    void runner.run([{ ...job(1), record: bytes[0] }, job(2), { ...job(3), record: bytes[1] }]);
    expect(workers[0]!.transferred).toEqual(bytes.map((b) => b.buffer));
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
