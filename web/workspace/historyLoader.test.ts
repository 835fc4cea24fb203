import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';
import { MalformedAnswerError } from '../wire/answers';
import { PageSession, showSession } from '../wire/session';
import { loadHistory } from './historyLoader';

/** An answer whose body arrives only as the test hands it out. */
function trickle() {
  let control!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (control = c) });
  return {
    response: new Response(body, { headers: { 'content-type': 'application/json' } }),
    send: (bytes: Uint8Array) => control.enqueue(bytes),
    close: () => control.close(),
    fail: (reason: unknown) => control.error(reason),
  };
}

/** A message record as the server writes it. */
const record = (i: number, envelope: object) => ({
  id: `m${i}`,
  channel_id: 'c1',
  sender_id: 'u1',
  epoch: 1,
  counter: i,
  envelope,
  state: 'active',
  created_at: '2026-12-14T08:00:00Z',
});

beforeEach(() => {
  freshBrowserStorage();
  showSession(new PageSession('tok-1'));
  localStorage.setItem('velmio.client_id', 'cid-1');
});

afterEach(() => {
  vi.unstubAllGlobals();
  showSession(null);
});

describe('loadHistory', () => {
  it('asks with the request helper’s headers and hands on the records of each read as it arrives', async () => {
    const records = Array.from({ length: 40 }, (_, i) => record(i, { text: `ünï ${i} 🔒` }));
    const answer = trickle();
    const fetch = vi.fn(async () => answer.response);
    vi.stubGlobal('fetch', fetch);
    const slices: unknown[][] = [];

    const loaded = loadHistory('c/1', { onSlice: (slice) => slices.push(slice) });
    // Cut inside a record, inside a multi-byte character: what is complete is handed on at once.
    const bytes = new TextEncoder().encode(JSON.stringify(records));
    const cut = bytes.indexOf(0xf0, new TextEncoder().encode(JSON.stringify(records.slice(0, 33))).length) + 2;
    answer.send(bytes.slice(0, cut));
    await vi.waitFor(() => expect(slices.flat()).toEqual(records.slice(0, 33)));
    answer.send(bytes.slice(cut));
    answer.close();
    expect(await loaded).toEqual(records);
    expect(slices.flat()).toEqual(records);

    expect(fetch).toHaveBeenCalledWith('/api/v1/channels/c%2F1/messages', {
      method: 'GET',
      headers: {
        'content-type': 'application/json',
        'x-velmio-client-version': '0.1.0',
        'x-velmio-client-id': 'cid-1',
        authorization: 'Bearer tok-1',
      },
      signal: expect.any(AbortSignal),
    });
  });

  it('hands on a read of many records in pieces, every record once and in order', async () => {
    const records = Array.from({ length: 400 }, (_, i) => record(i, { pad: 'x'.repeat(1000 + i) }));
    const answer = trickle();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => answer.response),
    );
    const slices: unknown[][] = [];
    const loaded = loadHistory('c1', { onSlice: (slice) => slices.push(slice) });
    answer.send(new TextEncoder().encode(JSON.stringify(records)));
    answer.close();
    expect(await loaded).toEqual(records);
    expect(slices.flat()).toEqual(records);
    expect(slices.length).toBeGreaterThan(2);
  });

  it('answers an empty list as it came', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Response.json([])),
    );
    const slices: unknown[] = [];
    expect(await loadHistory('c1', { onSlice: (s) => slices.push(s) })).toEqual([]);
    expect(slices).toEqual([]);
  });

  // What is not a list of message records fails the request, and no such record is handed on.
  it.each<[string, () => Promise<Response>]>([
    ['an object', async () => Response.json({ not: 'a list' })],
    ['no content', async () => new Response(null, { status: 204 })],
    ['a text', async () => Response.json('messages')],
    ['a list holding null', async () => Response.json([null])],
    ['a record missing its counter', async () => Response.json([{ ...record(1, {}), counter: undefined }])],
    [
      'a record with a text for its epoch',
      async () => Response.json([record(0, {}), { ...record(1, {}), epoch: '1' }]),
    ],
  ])('fails on %s as a malformed answer', async (_, answer) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    const slices: unknown[][] = [];
    await expect(loadHistory('c1', { onSlice: (s) => slices.push(s) })).rejects.toThrow(MalformedAnswerError);
    expect(slices.flat().every((r) => typeof (r as { counter?: unknown }).counter === 'number')).toBe(true);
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
    [
      'a cut-off answer',
      async () => new Response(`[${JSON.stringify(record(1, {}))},{"id"`),
      'Unexpected end of JSON input',
    ],
    ['a broken record', async () => new Response('[{"id":"m1"},{"id":}]'), 'JSON'],
  ])('fails with %s', async (_, answer, text) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    await expect(loadHistory('c1')).rejects.toThrow(text);
  });

  it('stops the request when told to, as the first records arrive', async () => {
    const answer = trickle();
    const signals: AbortSignal[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: { signal: AbortSignal }) => {
        signals.push(init.signal);
        // As fetch does: the body fails once the request is stopped.
        init.signal.addEventListener('abort', () => answer.fail(init.signal.reason));
        return answer.response;
      }),
    );
    const stop = new AbortController();
    const slices: unknown[][] = [];
    const first = loadHistory('c1', { signal: stop.signal, onSlice: (s) => slices.push(s) });
    answer.send(new TextEncoder().encode(`[${JSON.stringify(record(1, {}))},{"id":`));
    await vi.waitFor(() => expect(slices).toEqual([[record(1, {})]]));
    stop.abort();
    await expect(first).rejects.toThrow(expect.objectContaining({ name: 'AbortError' }));
    expect(signals[0]!.aborted).toBe(true);
    await expect(loadHistory('c1', { signal: stop.signal })).rejects.toThrow();
    expect(signals).toHaveLength(1);
  });
});
