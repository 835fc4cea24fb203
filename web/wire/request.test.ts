import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  RequestFailedError,
  RequestTimedOutError,
  apiPath,
  requestJson,
  sendRequest,
  sendUpload,
  type RequestDeadlines,
} from './request';
import { FakeXhr } from './testing/fakeXhr';

describe('apiPath', () => {
  it.each<[string, [string | number, string | number], string]>([
    ['plain identifiers', ['c1', 7], '/channels/c1/x/7'],
    ['"/", "?", "#", "&" and blanks', ['a/b?c#d&e f', '%'], '/channels/a%2Fb%3Fc%23d%26e%20f/x/%25'],
    ['dots inside a value', ['a..b', '.x'], '/channels/a..b/x/.x'],
  ])('encodes %s as single segments', (_, [a, b], expected) => {
    expect(apiPath`/channels/${a}/x/${b}`).toBe(expected);
  });

  it.each(['.', '..'])('refuses the dot segment %j, which URL parsing would resolve', (value) => {
    expect(() => apiPath`/channels/${value}/keys`).toThrow('invalid path value');
  });
});

const DEADLINES: RequestDeadlines = { answerMs: 1000, uploadStallMs: 5000 };

/** What a request's outcome is, once settled: its value, or its error. */
const outcome = (promise: Promise<unknown>) => {
  const seen: { value?: unknown; error?: unknown; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(seen, { value, settled: true }),
    (error: unknown) => Object.assign(seen, { error, settled: true }),
  );
  return seen;
};

describe('the deadline of a request', () => {
  let signals: AbortSignal[];
  // The answer the test gives, and the body's pieces it sends while the page reads.
  let respond: (res: Response) => void;
  let body: ReadableStreamDefaultController<Uint8Array>;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    signals = [];
    // Like the platform's: a request given up fails with its signal's reason, and so does its body.
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((resolve, reject) => {
            const signal = init.signal!;
            signals.push(signal);
            const stream = new ReadableStream<Uint8Array>({ start: (c) => void (body = c) });
            signal.addEventListener('abort', () => {
              reject(signal.reason);
              body.error(signal.reason);
            });
            respond = (res) => resolve(res.status === 200 ? new Response(stream, { status: 200 }) : res);
          }),
      ),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const piece = (text: string) => body.enqueue(new TextEncoder().encode(text));

  it('gives up a request with no answer as a network failure, and lets go of its connection', async () => {
    const asked = outcome(requestJson('/api/v1/me', { deadlines: DEADLINES }));
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs - 1);
    expect(asked.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.error).toBeInstanceOf(RequestTimedOutError);
    expect(asked.error).not.toBeInstanceOf(RequestFailedError);
    expect((asked.error as Error).message).toBe('the server did not answer in time');
    expect(signals[0]!.aborted).toBe(true);
  });

  it('lets an answer whose body keeps coming take as long as it takes, and gives up one whose body stops', async () => {
    const asked = outcome(requestJson('/api/v1/x', { deadlines: DEADLINES }));
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs - 1);
    respond(new Response(null, { status: 200 }));
    for (const part of ['[1,', '2,', '3]']) {
      await vi.advanceTimersByTimeAsync(DEADLINES.answerMs - 1);
      piece(part);
    }
    body.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.value).toEqual([1, 2, 3]);

    const stalled = outcome(requestJson('/api/v1/x', { deadlines: DEADLINES }));
    await vi.advanceTimersByTimeAsync(0);
    respond(new Response(null, { status: 200 }));
    piece('[1,');
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs);
    expect(stalled.error).toBeInstanceOf(RequestTimedOutError);
  });

  it('does not count the time a reader spends on what it has', async () => {
    const answer = sendRequest('/api/v1/x', { deadlines: DEADLINES });
    await vi.advanceTimersByTimeAsync(0);
    respond(new Response(null, { status: 200 }));
    const reader = (await answer).body!.getReader();
    piece('one');
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('one');
    // Busy elsewhere for ten bounds, with the next piece waiting unread.
    piece('two');
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs * 10);
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('two');
    body.close();
    expect((await reader.read()).done).toBe(true);
  });

  it('fails as the caller stopped it, not as late, when the caller aborts', async () => {
    const stop = new AbortController();
    const asked = outcome(sendRequest('/api/v1/x', { deadlines: DEADLINES, signal: stop.signal }));
    stop.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.error).toMatchObject({ name: 'AbortError' });
  });

  it('fails an answer outside 2xx with its text, as before', async () => {
    const asked = outcome(requestJson('/api/v1/x', { deadlines: DEADLINES }));
    await vi.advanceTimersByTimeAsync(0);
    respond(Response.json({ message: 'busy' }, { status: 503 }));
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs * 2);
    expect(asked.error).toBeInstanceOf(RequestFailedError);
    expect(asked.error).toMatchObject({ message: 'busy', status: 503 });
  });
});

describe('the deadline of an upload', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    FakeXhr.reset();
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const upload = () =>
    outcome(
      sendUpload('/api/v1/channels/c1/files', {
        headers: { 'content-type': 'application/json' },
        body: new Blob(['{}']),
        deadlines: DEADLINES,
      }),
    );

  it('is never cut while its body keeps moving, and then waits for the answer as any request does', async () => {
    const sent = upload();
    const xhr = FakeXhr.last;
    expect([xhr.method, xhr.url, xhr.headers]).toEqual([
      'POST',
      '/api/v1/channels/c1/files',
      { 'content-type': 'application/json' },
    ]);
    // Twenty stall bounds in all, never one without a move.
    for (let i = 0; i < 20; i++) {
      await vi.advanceTimersByTimeAsync(DEADLINES.uploadStallMs - 1);
      xhr.moved();
    }
    xhr.sent();
    await vi.advanceTimersByTimeAsync(DEADLINES.answerMs - 1);
    xhr.answer(201, '{"id":"f1"}');
    await vi.advanceTimersByTimeAsync(0);
    expect(xhr.aborted).toBe(false);
    expect(await (sent.value as Response).json()).toEqual({ id: 'f1' });
  });

  it.each<[string, (xhr: FakeXhr) => Promise<void>]>([
    [
      'its body stands still',
      async (xhr) => {
        xhr.moved();
        await vi.advanceTimersByTimeAsync(DEADLINES.uploadStallMs);
      },
    ],
    [
      'its answer does not come once it is sent',
      async (xhr) => {
        xhr.sent();
        await vi.advanceTimersByTimeAsync(DEADLINES.answerMs);
      },
    ],
  ])('is given up as a network failure when %s', async (_, stall) => {
    const sent = upload();
    await stall(FakeXhr.last);
    expect(FakeXhr.last.aborted).toBe(true);
    expect(sent.error).toBeInstanceOf(RequestTimedOutError);
  });

  it('fails as the caller stopped it, sending nothing, when stopped before it began', async () => {
    const stop = new AbortController();
    stop.abort();
    const sent = outcome(
      sendUpload('/api/v1/channels/c1/files', { body: '{}', deadlines: DEADLINES, signal: stop.signal }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.error).toMatchObject({ name: 'AbortError' });
    expect(FakeXhr.all).toEqual([]);
  });

  it.each<[string, (xhr: FakeXhr) => void, unknown]>([
    ['the network fails', (xhr) => xhr.fail(), new TypeError('Failed to fetch')],
    [
      'the server refuses it',
      (xhr) => xhr.answer(413, '{"message":"too large"}', 'Payload Too Large'),
      new RequestFailedError('too large', 413),
    ],
  ])('fails as a request does when %s', async (_, end, error) => {
    const sent = upload();
    end(FakeXhr.last);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.error).toEqual(error);
    expect(sent.error?.constructor).toBe((error as Error).constructor);
  });
});
