import { afterEach, describe, expect, it, vi } from 'vitest';
import { serveCalls, WorkerPool, type CallMessage } from './workerCall';

afterEach(() => vi.unstubAllGlobals());

/** A worker whose entry file called `serveCalls(handle, transfer)`, on this thread over a real message channel. */
function servedWorker<Request, Reply>(
  handle: (request: Request) => Reply | Promise<Reply>,
  transfer?: (reply: Reply) => Transferable[],
): Worker {
  const { port1, port2 } = new MessageChannel();
  vi.stubGlobal('self', port2);
  serveCalls(handle, transfer);
  const worker = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null,
    onmessageerror: null,
    postMessage: (message: unknown, moved: Transferable[]) => port1.postMessage(message, moved),
    terminate: () => (port1.close(), port2.close()),
  };
  port1.onmessage = (event) => worker.onmessage?.(event);
  return worker as unknown as Worker;
}

/** A worker that answers only when told to. */
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  inbox: CallMessage<number>[] = [];
  terminated = false;
  postMessage(message: CallMessage<number>) {
    this.inbox.push(message);
  }
  answerFirst() {
    const { id, request } = this.inbox.shift()!;
    this.onmessage?.({ data: { id, reply: request * 10 } });
  }
  terminate() {
    this.terminated = true;
  }
}

function fakePool(size: number, options: { lostError?: string } = {}) {
  const workers: FakeWorker[] = [];
  const here = vi.fn(async (n: number) => -n);
  const pool = new WorkerPool<number, number>(
    () => {
      const worker = new FakeWorker();
      workers.push(worker);
      return worker as unknown as Worker;
    },
    { size, perWorker: 1, here, ...options },
  );
  const sent = () => workers.map((w) => w.inbox.map((m) => m.request));
  return { pool, workers, here, sent };
}

const notHere = () => Promise.reject(new Error('ran on the page'));

describe('WorkerPool with serveCalls', () => {
  it('answers each call by its id in whatever order the worker finishes, and fails only the call that threw', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const pool = new WorkerPool<number, number>(
      () =>
        servedWorker(async (n: number) => {
          if (n === 1) await held;
          if (n === 2) throw new Error('two is refused');
          return n * 10;
        }),
      { here: notHere },
    );
    const [one, two, three] = [pool.call(1), pool.call(2), pool.call(3)];
    await expect(two).rejects.toThrow('two is refused');
    expect(await three).toBe(30);
    release();
    expect(await one).toBe(10);
    pool.terminate();
  });

  it('hands over the buffers that the request and the reply name, and copies the rest', async () => {
    let built: Uint8Array | undefined;
    const worker = servedWorker(
      ({ moved, copied }: { moved: Uint8Array; copied: Uint8Array }) => {
        built = Uint8Array.of(...moved, ...copied);
        return built;
      },
      (reply) => [reply.buffer],
    );
    const pool = new WorkerPool<{ moved: Uint8Array; copied: Uint8Array }, Uint8Array>(() => worker, {
      here: notHere,
      transfer: (request) => [request.moved.buffer],
    });
    const request = { moved: Uint8Array.of(1, 2), copied: Uint8Array.of(3) };
    expect(await pool.call(request)).toEqual(Uint8Array.of(1, 2, 3));
    expect([request.moved.byteLength, request.copied.byteLength, built!.byteLength]).toEqual([0, 1, 0]);
    pool.terminate();
  });
});

describe('WorkerPool', () => {
  it('keeps each worker to its share, sends the next call to whichever is free first, and drops a call aborted while it waited', async () => {
    const { pool, workers, sent } = fakePool(2);
    const stop = new AbortController();
    const first = [pool.call(1), pool.call(2)];
    const dropped = pool.call(3, stop.signal);
    const next = pool.call(4);
    expect(sent()).toEqual([[1], [2]]);
    stop.abort();
    workers[1]!.answerFirst();
    await expect(dropped).rejects.toThrow(expect.objectContaining({ name: 'AbortError' }));
    expect(sent()).toEqual([[1], [4]]);
    workers[0]!.answerFirst();
    workers[1]!.answerFirst();
    expect(await Promise.all([...first, next])).toEqual([10, 20, 40]);
  });

  it.each([
    { failure: 'an error', fail: (w: FakeWorker) => w.onerror?.(), lostError: 'the worker failed' },
    { failure: 'an unreadable message', fail: (w: FakeWorker) => w.onmessageerror?.(), lostError: undefined },
  ])(
    'after a worker reports $failure, ends every worker and runs what waited and everything later here (lost calls: $lostError)',
    async ({ fail, lostError }) => {
      const { pool, workers, here, sent } = fakePool(2, { lostError });
      const held = [pool.call(1), pool.call(2)];
      const waiting = pool.call(3);
      fail(workers[1]!);
      expect(workers.map((w) => w.terminated)).toEqual([true, true]);
      if (lostError === undefined) expect(await Promise.all(held)).toEqual([-1, -2]);
      else for (const call of held) await expect(call).rejects.toThrow(lostError);
      expect(await waiting).toBe(-3);
      expect(await pool.call(4)).toBe(-4);
      expect(sent()).toEqual([[1], [2]]);
      expect(here.mock.calls.map(([n]) => n)).toEqual(lostError === undefined ? [1, 2, 3, 4] : [3, 4]);
    },
  );

  it.each([
    ['no worker can be made', 0],
    ['the second worker cannot be made', 1],
  ])('where %s, ends those made and runs every call here', async (_, made) => {
    const ended: number[] = [];
    const here = vi.fn(async (n: number) => -n);
    const pool = new WorkerPool<number, number>(
      () => {
        if (ended.length === made) throw new ReferenceError('Worker is not defined');
        const worker = new FakeWorker();
        const index = ended.push(0) - 1;
        worker.terminate = () => (ended[index] = 1);
        return worker as unknown as Worker;
      },
      { size: 2, here },
    );
    expect(await pool.call(5)).toBe(-5);
    expect(ended).toEqual(Array(made).fill(1));
  });

  it('fails the calls not answered when it is ended, and ends its workers', async () => {
    const { pool, workers } = fakePool(1);
    const calls = [pool.call(1), pool.call(2)];
    pool.terminate();
    for (const call of calls) await expect(call).rejects.toThrow('the worker was stopped');
    expect(workers[0]!.terminated).toBe(true);
  });
});
