import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshBrowserStorage } from '../crypto/testSupport';

const listMessages = vi.hoisted(() => vi.fn());
vi.mock('../app/api', () => ({ api: { listMessages } }));

type Reply = (message: unknown) => void;

/** Runs the history worker's own code in this thread, behind a stand-in for `Worker`. */
async function installWorker() {
  const posted: unknown[] = [];
  let reply: Reply = () => {};
  vi.stubGlobal('self', { postMessage: (message: unknown) => reply(message) });
  vi.resetModules();
  await import('./history.worker');
  const handler = (globalThis.self as unknown as { onmessage: (event: { data: unknown }) => Promise<void> }).onmessage;
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    terminated = false;
    postMessage(data: unknown) {
      posted.push(data);
      reply = (message) => this.onmessage?.({ data: message });
      void handler({ data });
    }
    terminate() {
      this.terminated = true;
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  vi.stubGlobal('location', new URL('https://chat.example/app'));
  const { loadHistory } = await import('./historyLoader');
  return { posted, loadHistory };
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
  it('asks with the request helper’s headers and puts the slices together in order', async () => {
    const records = Array.from({ length: 250 }, (_, i) => ({ id: `m${i}` }));
    const fetch = vi.fn(async () => Response.json(records));
    const { posted, loadHistory } = await installWorker();
    vi.stubGlobal('fetch', fetch);

    expect(await loadHistory('c/1')).toEqual(records);
    expect(posted).toEqual([
      {
        url: 'https://chat.example/api/v1/channels/c%2F1/messages',
        headers: {
          'content-type': 'application/json',
          'x-velmio-client-version': '0.1.0',
          'x-velmio-client-id': 'cid-1',
          authorization: 'Bearer tok-1',
        },
      },
    ]);
    expect(fetch).toHaveBeenCalledWith('https://chat.example/api/v1/channels/c%2F1/messages', {
      method: 'GET',
      headers: (posted[0] as { headers: unknown }).headers,
    });
    expect(listMessages).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<Response>, string]>([
    ['the server’s message', async () => Response.json({ message: 'Channel not found' }, { status: 404, statusText: 'Not Found' }), 'Channel not found'],
    ['the status text when the body has none', async () => new Response('oops', { status: 502, statusText: 'Bad Gateway' }), 'Bad Gateway'],
    ['the network failure', async () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('fails with %s', async (_, answer, text) => {
    const { loadHistory } = await installWorker();
    vi.stubGlobal('fetch', vi.fn(answer));
    await expect(loadHistory('c1')).rejects.toThrow(text);
  });

  it('uses the request helper itself where there are no workers', async () => {
    vi.resetModules();
    listMessages.mockResolvedValue([{ id: 'm1' }]);
    const { loadHistory } = await import('./historyLoader');
    expect(await loadHistory('c1')).toEqual([{ id: 'm1' }]);
    expect(listMessages).toHaveBeenCalledWith('c1');
  });
});
