import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';

const listMessages = vi.hoisted(() => vi.fn());
vi.mock('../wire/api', () => ({ api: { listMessages } }));

/** Runs the history worker's own code in this thread, behind a stand-in for `Worker`. */
async function installWorker() {
  const posted: unknown[] = [];
  const workers: { onerror: (() => void) | null; terminated: boolean }[] = [];
  let reply: (message: unknown) => void = () => {};
  vi.stubGlobal('self', { postMessage: (message: unknown) => reply(message) });
  vi.resetModules();
  await import('./history.worker');
  const handler = (globalThis.self as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage;
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    terminated = false;
    constructor() {
      workers.push(this);
      reply = (message) => this.onmessage?.({ data: structuredClone(message) });
    }
    postMessage(data: unknown) {
      posted.push(data);
      handler({ data });
    }
    terminate() {
      this.terminated = true;
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  vi.stubGlobal('location', new URL('https://chat.example/app'));
  const { loadHistory } = await import('./historyLoader');
  return { posted, workers, loadHistory };
}

/** An answer whose body arrives only as the test hands it out. */
function trickle() {
  let control!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (control = c) });
  return {
    response: new Response(body, { headers: { 'content-type': 'application/json' } }),
    send: (text: string) => control.enqueue(new TextEncoder().encode(text)),
    close: () => control.close(),
  };
}

beforeEach(() => {
  freshBrowserStorage();
  localStorage.setItem('velmio.token', 'tok-1');
  localStorage.setItem('velmio.client_id', 'cid-1');
  listMessages.mockReset();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('loadHistory', () => {
  it('asks with the request helper’s headers and hands on each slice, with its records’ own text, as it arrives', async () => {
    const records = Array.from({ length: 40 }, (_, i) => ({ id: `m${i}`, envelope: { n: i } }));
    const answer = trickle();
    const fetch = vi.fn(async () => answer.response);
    const { posted, loadHistory } = await installWorker();
    vi.stubGlobal('fetch', fetch);
    const slices: { records: unknown[]; bytes: unknown[] }[] = [];
    const handed = () => slices.flatMap((s) => s.records);

    const loaded = loadHistory('c/1', {
      onSlice: (records, bytes) => {
        slices.push({ records, bytes: bytes.map((b) => JSON.parse(new TextDecoder().decode(b))) });
      },
    });
    // Every record complete so far is handed on before the rest arrives, 32 at most at a time.
    const text = JSON.stringify(records);
    answer.send(text.slice(0, text.indexOf('{"id":"m33"') + 5));
    await vi.waitFor(() => expect(handed()).toEqual(records.slice(0, 33)));
    answer.send(text.slice(text.indexOf('{"id":"m33"') + 5));
    answer.close();
    expect(await loaded).toEqual(records);
    expect(handed()).toEqual(records);
    expect(slices.map((s) => s.records.length)).toEqual([32, 1, 7]);
    for (const slice of slices) expect(slice.bytes).toEqual(slice.records);

    const headers = {
      'content-type': 'application/json',
      'x-velmio-client-version': '0.1.0',
      'x-velmio-client-id': 'cid-1',
      authorization: 'Bearer tok-1',
    };
    expect(posted).toEqual([{ load: 1, url: 'https://chat.example/api/v1/channels/c%2F1/messages', headers }]);
    expect(fetch).toHaveBeenCalledWith('https://chat.example/api/v1/channels/c%2F1/messages', {
      method: 'GET',
      headers,
      signal: expect.any(AbortSignal),
    });
    expect(listMessages).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<Response>, unknown]>([
    ['an object', async () => Response.json({ not: 'a list' }), { not: 'a list' }],
    ['no content', async () => new Response(null, { status: 204 }), undefined],
  ])('answers %s as it came', async (_, answer, expected) => {
    const { loadHistory } = await installWorker();
    vi.stubGlobal('fetch', vi.fn(answer));
    expect(await loadHistory('c1')).toEqual(expected);
  });

  it.each<[string, () => Promise<Response>, string]>([
    [
      'the server’s message',
      async () => Response.json({ message: 'Channel not found' }, { status: 404, statusText: 'Not Found' }),
      'Channel not found',
    ],
    [
      'the status text when the body has none',
      async () => new Response('oops', { status: 502, statusText: 'Bad Gateway' }),
      'Bad Gateway',
    ],
    ['the network failure', async () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
    ['a cut-off answer', async () => new Response('[{"id":"m1"},{"id"'), 'Unexpected end of JSON input'],
    ['a broken record', async () => new Response('[{"id":"m1"},{"id":}]'), 'JSON'],
  ])('fails with %s', async (_, answer, text) => {
    const { loadHistory } = await installWorker();
    vi.stubGlobal('fetch', vi.fn(answer));
    await expect(loadHistory('c1')).rejects.toThrow(text);
  });

  it('stops the request when told to, and goes on with the next one', async () => {
    const { loadHistory } = await installWorker();
    const answer = trickle();
    const signals: AbortSignal[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: { signal: AbortSignal }) => {
        signals.push(init.signal);
        return signals.length === 1 ? answer.response : Response.json([{ id: 'm2' }]);
      }),
    );
    const stop = new AbortController();
    const first = loadHistory('c1', { signal: stop.signal });
    await vi.waitFor(() => expect(signals).toHaveLength(1));
    stop.abort();
    await expect(first).rejects.toThrow();
    expect(signals[0]!.aborted).toBe(true);
    expect(await loadHistory('c2')).toEqual([{ id: 'm2' }]);
  });

  it('makes the request from here when the worker fails, and for every later history', async () => {
    const { workers, loadHistory } = await installWorker();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => trickle().response),
    );
    listMessages.mockResolvedValue([{ id: 'm1' }]);
    const pending = loadHistory('c1');
    workers[0]!.onerror?.();
    expect(await pending).toEqual([{ id: 'm1' }]);
    expect(workers[0]!.terminated).toBe(true);
    expect(await loadHistory('c2')).toEqual([{ id: 'm1' }]);
    expect(listMessages.mock.calls).toEqual([['c1'], ['c2']]);
  });

  it('uses the request helper itself where there are no workers', async () => {
    vi.resetModules();
    listMessages.mockResolvedValue([{ id: 'm1' }]);
    const { loadHistory } = await import('./historyLoader');
    expect(await loadHistory('c1')).toEqual([{ id: 'm1' }]);
    expect(listMessages).toHaveBeenCalledWith('c1');
  });
});
