// The service worker runs here in a stand-in worker scope: in-memory Cache Storage, a scripted
// network, and events that record what the worker answers and what it keeps alive.
import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const ORIGIN = 'http://app.localhost';
const source = readFileSync(new URL('../public/sw.js', import.meta.url), 'utf8');

interface FakeRequest {
  method: string;
  url: string;
  mode: string;
}

type Network = (req: FakeRequest) => Response | 'offline';

const keyOf = (k: string | FakeRequest) => (typeof k === 'string' ? new URL(k, ORIGIN).href : k.url);

class FakeCaches {
  stores = new Map<string, Map<string, Response>>();
  openFails = false;
  async open(name: string) {
    if (this.openFails) throw new Error('quota');
    let store = this.stores.get(name);
    if (!store) this.stores.set(name, (store = new Map()));
    return {
      put: async (k: string | FakeRequest, r: Response) => void store!.set(keyOf(k), r),
    };
  }
  async match(k: string | FakeRequest) {
    for (const store of this.stores.values()) {
      const hit = store.get(keyOf(k));
      if (hit) return hit.clone();
    }
    return undefined;
  }
  async keys() {
    return [...this.stores.keys()];
  }
  async delete(name: string) {
    return this.stores.delete(name);
  }
  stored(name = 'velmio-assets-v1') {
    return [...(this.stores.get(name)?.keys() ?? [])].map((u) => u.replace(ORIGIN, ''));
  }
}

let caches: FakeCaches;
let network: Network;
let netCalls: string[];
let handlers: Record<string, (event: unknown) => void>;
let scope: { skipWaiting: ReturnType<typeof vi.fn>; clients: { claim: ReturnType<typeof vi.fn> } };

beforeEach(() => {
  caches = new FakeCaches();
  netCalls = [];
  network = () => new Response('from network');
  handlers = {};
  scope = { skipWaiting: vi.fn(() => Promise.resolve()), clients: { claim: vi.fn(() => Promise.resolve()) } };
  const self = {
    ...scope,
    location: new URL(`${ORIGIN}/sw.js`),
    addEventListener: (type: string, fn: (e: unknown) => void) => (handlers[type] = fn),
  };
  const fetch = async (req: FakeRequest) => {
    netCalls.push(req.url.replace(ORIGIN, ''));
    const answer = network(req);
    if (answer === 'offline') throw new TypeError('Failed to fetch');
    return answer;
  };
  new Function('self', 'caches', 'fetch', source)(self, caches, fetch);
});

// Dispatches one fetch; resolves to the worker's answer (undefined when it leaves the request to
// the platform, 'network error' when it answers with one) after its background work has settled.
async function request(path: string, init: { method?: string; mode?: string } = {}) {
  const req = { method: init.method ?? 'GET', url: new URL(path, ORIGIN).href, mode: init.mode ?? 'cors' };
  let answer: Promise<Response> | undefined;
  const background: Promise<unknown>[] = [];
  handlers.fetch!({
    request: req,
    respondWith: (p: Promise<Response>) => (answer = p),
    waitUntil: (p: Promise<unknown>) => background.push(p),
  });
  if (!answer) return undefined;
  const result = await answer.then(
    async (r) => (r.type === 'error' ? 'network error' : `${r.status} ${await r.text()}`),
    () => 'network error',
  );
  await Promise.all(background);
  return result;
}

describe('requests the worker leaves to the platform', () => {
  it.each<[string, string, { method?: string; mode?: string }]>([
    ['a POST', '/assets/a.js', { method: 'POST' }],
    ['a DELETE navigation', '/', { method: 'DELETE', mode: 'navigate' }],
    ['another origin', 'https://cdn.example.com/assets/a.js', {}],
    ['the REST interface', '/api/v1/me', {}],
    ['a navigation to single sign-on', '/api/v1/auth/oidc/login', { mode: 'navigate' }],
    ['a file download', '/api/v1/files/f1', {}],
    ['an image', '/logo.svg', {}],
    ['the worker script', '/sw.js', {}],
  ])('%s', async (_name, path, init) => {
    expect(await request(path, init)).toBeUndefined();
    expect(netCalls).toEqual([]);
  });
});

describe('navigations', () => {
  it.each([200, 404, 500])(
    'store any network answer (status %i) as /index.html for an offline start',
    async (status) => {
      network = () => new Response(`page ${status}`, { status });
      expect(await request('/channels/x?y=1', { mode: 'navigate' })).toBe(`${status} page ${status}`);
      network = () => 'offline';
      expect(await request('/elsewhere', { mode: 'navigate' })).toBe(`${status} page ${status}`);
      expect(caches.stored()).toEqual(['/index.html']);
    },
  );

  it('fail as a network error offline without a stored page', async () => {
    network = () => 'offline';
    expect(await request('/', { mode: 'navigate' })).toBe('network error');
  });

  it('fall back to the stored page when the cache cannot be opened', async () => {
    network = () => new Response('first page');
    await request('/', { mode: 'navigate' });
    network = () => new Response('new page');
    caches.openFails = true;
    expect(await request('/', { mode: 'navigate' })).toBe('200 first page');
  });
});

describe('the version record', () => {
  it('comes from the network and is never stored, so offline probes fail', async () => {
    network = () => new Response('{"build_id":"t1"}');
    expect(await request('/version.json?t=1')).toBe('200 {"build_id":"t1"}');
    expect(caches.stored()).toEqual([]);
    network = () => 'offline';
    expect(await request('/version.json?t=1')).toBe('network error');
  });
});

describe('build files', () => {
  it('are stored on first fetch and then never fetched again', async () => {
    network = () => new Response('code');
    expect(await request('/assets/index-a.js')).toBe('200 code');
    network = () => new Response('changed');
    expect(await request('/assets/index-a.js')).toBe('200 code');
    expect(netCalls).toEqual(['/assets/index-a.js']);
  });

  it.each([404, 500])('answered %i are passed on and not stored', async (status) => {
    network = () => new Response('missing', { status });
    expect(await request('/assets/gone.js')).toBe(`${status} missing`);
    expect(caches.stored()).toEqual([]);
  });

  it.each<[string, () => void]>([
    ['without network', () => (network = () => 'offline')],
    ['when the cache cannot be opened', () => (caches.openFails = true)],
  ])('fail as a network error %s and with no stored copy', async (_name, arrange) => {
    arrange();
    expect(await request('/assets/index-a.js')).toBe('network error');
  });
});

describe('lifecycle', () => {
  it('installs by skipping the wait and storing nothing', () => {
    handlers.install!({ waitUntil: () => {} });
    expect(scope.skipWaiting).toHaveBeenCalled();
    expect(caches.stores.size).toBe(0);
  });

  it('activates by deleting every other cache, then claiming the open pages', async () => {
    await request('/assets/a.js');
    caches.stores.set('velmio-assets-v0', new Map());
    caches.stores.set('something-else', new Map());
    let keptAlive: Promise<unknown> = Promise.resolve();
    scope.clients.claim.mockImplementation(async () => {
      expect(await caches.keys()).toEqual(['velmio-assets-v1']);
    });
    handlers.activate!({ waitUntil: (p: Promise<unknown>) => (keptAlive = p) });
    await keptAlive;
    expect(scope.clients.claim).toHaveBeenCalled();
    expect(caches.stored()).toEqual(['/assets/a.js']);
  });
});
