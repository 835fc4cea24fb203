import { describe, expect, it } from 'vitest';
import { openJob, TEXT_GROUP_FAILED, type OpenJob } from './openJob';
import { WorkerPoolRunner } from './openRunner';

// A job that fails at once: no signature.
const job = (n: number): OpenJob => ({ kind: 'group', envelope: { n }, messageKey: new Uint8Array(32) });

/** A worker that answers only when told to, with the real job code. */
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  inbox: { id: number; jobs: OpenJob[] }[] = [];
  terminated = false;
  postMessage(data: { id: number; jobs: OpenJob[] }) {
    this.inbox.push(data);
  }
  answerAll() {
    for (const { id, jobs } of this.inbox.splice(0)) this.onmessage?.({ data: { id, texts: jobs.map(openJob) } });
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
  it('spreads batches over its workers, four deep at most, and answers each batch in job order', async () => {
    const { runner, workers } = pool(2);
    expect(runner.capacity).toBe(8);
    const results = Array.from({ length: 8 }, (_, i) => runner.run([job(2 * i), { ...job(2 * i + 1), envelope: { sig_b64: 'x' } }]));
    expect(runner.capacity).toBe(0);
    expect(workers.map((w) => w.inbox.length)).toEqual([4, 4]);

    workers[1].answerAll();
    expect(runner.capacity).toBe(4);
    workers[0].answerAll();
    for (const texts of await Promise.all(results)) expect(texts).toEqual([TEXT_GROUP_FAILED, TEXT_GROUP_FAILED]);
  });

  it('fails the batches of a broken pool and runs every later batch on this thread', async () => {
    const { runner, workers } = pool(2);
    const pending = runner.run([job(1)]);
    workers[0].onerror?.();
    await expect(pending).rejects.toThrow('message worker failed');
    expect(workers.every((w) => w.terminated)).toBe(true);
    expect(await runner.run([job(2)])).toEqual([TEXT_GROUP_FAILED]);
    expect(workers.map((w) => w.inbox.length)).toEqual([1, 0]);
  });
});
