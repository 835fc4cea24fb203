// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILD_ID } from '../wire/build';
import { CLIENT_VERSION } from '../wire/version';
import { applyUpdate, checkForUpdate, fetchDeployedBuildId, fetchReleaseManifest } from './release';

// One server answer: a JSON value with a status, a raw text body, or a failed connection.
type Answer = { status?: number; json?: unknown; text?: string } | 'offline';

function respond(answer: Answer): Promise<Response> {
  if (answer === 'offline') return Promise.reject(new TypeError('Failed to fetch'));
  const body = answer.text ?? (answer.json === undefined ? null : JSON.stringify(answer.json));
  return Promise.resolve(new Response(body, { status: answer.status ?? 200 }));
}

let manifestAnswer: Answer;
let probeAnswer: Answer;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('velmio.client_id', 'install 1&x=2');
  manifestAnswer = { status: 500 };
  probeAnswer = { json: { build_id: BUILD_ID } };
  fetchMock = vi.fn((url: string) =>
    respond(url.startsWith('/api/v1/release/manifest') ? manifestAnswer : probeAnswer),
  );
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('requests', () => {
  it('asks for the manifest with the client headers only, past the HTTP cache', async () => {
    await fetchReleaseManifest();
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/v1/release/manifest?platform=web&current=0.1.0&id=install+1%26x%3D2');
    expect(init).toEqual({
      headers: { 'x-velmio-client-version': CLIENT_VERSION, 'x-velmio-client-id': 'install 1&x=2' },
      cache: 'no-store',
      signal: expect.any(AbortSignal),
    });
  });

  it('probes the version record under a fresh address with no headers of its own', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1796467987431);
    await fetchDeployedBuildId();
    expect(fetchMock.mock.calls[0]).toEqual([
      '/version.json?t=1796467987431',
      { cache: 'no-store', signal: expect.any(AbortSignal) },
    ]);
  });

  it('sends a token to neither request', async () => {
    localStorage.setItem('velmio.token', 'secret');
    await checkForUpdate();
    for (const [, init] of fetchMock.mock.calls) expect(JSON.stringify(init)).not.toContain('secret');
  });
});

describe('fetchReleaseManifest', () => {
  it.each<[string, Answer, unknown]>([
    ['a JSON object', { json: { update_available: true } }, { update_available: true }],
    ['a server error', { status: 500, json: { update_required: true } }, null],
    ['a refusal', { status: 404 }, null],
    ['no connection', 'offline', null],
    ['the page instead of JSON', { text: '<!doctype html><html></html>' }, null],
    ['an empty 204', { status: 204 }, null],
    ['JSON null', { json: null, text: 'null' }, null],
    ['JSON false', { json: false }, null],
  ])('%s', async (_name, answer, expected) => {
    manifestAnswer = answer;
    expect(await fetchReleaseManifest()).toEqual(expected);
  });
});

describe('fetchDeployedBuildId', () => {
  it.each<[string, Answer, string | null]>([
    ['a version record', { json: { version: '0.1.0', build_id: 't42', built_at: 'x' } }, 't42'],
    ['a build id that is not text', { json: { build_id: 42 } }, null],
    ['a record without build id', { json: { version: '0.1.0' } }, null],
    ['JSON null', { text: 'null' }, null],
    ['a missing record', { status: 404, json: { build_id: 't42' } }, null],
    ['no connection', 'offline', null],
    ['the page instead of JSON', { text: '<html></html>' }, null],
  ])('%s', async (_name, answer, expected) => {
    probeAnswer = answer;
    expect(await fetchDeployedBuildId()).toBe(expected);
  });
});

describe('checkForUpdate combines the manifest and the build probe', () => {
  const same: Answer = { json: { build_id: BUILD_ID } };
  const changed: Answer = { json: { build_id: 't1' } };
  const base = {
    current: CLIENT_VERSION,
    latest: CLIENT_VERSION,
    updateAvailable: false,
    updateRequired: false,
    mandatory: false,
  };

  it.each<[string, Answer, Answer, unknown]>([
    [
      'a listed release',
      { json: { latest_version: '0.2.0', update_available: true, notes: 'n' } },
      same,
      { ...base, latest: '0.2.0', updateAvailable: true, notes: 'n' },
    ],
    ['a manifest listing nothing (so the banner goes)', { json: {} }, same, base],
    [
      'a manifest listing nothing and a new build',
      { json: { update_available: false } },
      changed,
      { ...base, updateAvailable: true },
    ],
    [
      'a required release',
      { json: { latest_version: '0.3.0', update_required: true } },
      same,
      { ...base, latest: '0.3.0', updateRequired: true },
    ],
    ['mandatory alone', { json: { mandatory: true } }, same, { ...base, mandatory: true }],
    ['latest_version null, notes null', { json: { latest_version: null, notes: null } }, same, base],
    ['an empty latest_version', { json: { latest_version: '' } }, same, { ...base, latest: '' }],
    ['a numeric latest_version shows as its digits', { json: { latest_version: 2 } }, same, { ...base, latest: '2' }],
    ['latest_version and notes of other JSON types', { json: { latest_version: { v: 1 }, notes: ['x'] } }, same, base],
    ['no manifest and a new build', { status: 503 }, changed, { ...base, updateAvailable: true }],
    ['a false manifest and a new build', { json: 0 }, changed, { ...base, updateAvailable: true }],
    ['no manifest and the same build', { status: 503 }, same, null],
    ['nothing answering at all', 'offline', 'offline', null],
    ['a manifest and no probe', { json: { update_available: true } }, 'offline', { ...base, updateAvailable: true }],
    ['a host answering every path with the page', { text: '<html></html>' }, same, null],
  ])('%s', async (_name, manifest, probe, expected) => {
    manifestAnswer = manifest;
    probeAnswer = probe;
    expect(await checkForUpdate()).toEqual(expected);
  });

  it.each<[unknown, boolean]>([
    [true, true],
    [1, true],
    [-1, true],
    ['yes', true],
    ['false', true],
    [{}, true],
    [[], true],
    [false, false],
    [null, false],
    [0, false],
    ['', false],
    [undefined, false],
  ])('reads the flag %j as %s', async (flag, expected) => {
    manifestAnswer = { json: { update_required: flag, update_available: flag, mandatory: flag } };
    const status = await checkForUpdate();
    expect(status).toMatchObject({ updateRequired: expected, updateAvailable: expected, mandatory: expected });
  });

  it('ends without a status when the installation id cannot be read', async () => {
    manifestAnswer = { json: { update_required: true } };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    expect(await checkForUpdate()).toBeNull();
  });
});

describe('applyUpdate', () => {
  type Step = 'ok' | 'fails';
  let log: string[];

  // Worker a answers (or fails) quickly, worker b only after several turns; the cache steps
  // answer at once, so any step that does not wait for the one before shows in the order.
  function install(updates: Step, cacheKeys: Step) {
    const after = (turns: number) =>
      new Promise<void>((resolve) => {
        const next = (n: number) => (n === 0 ? resolve() : setTimeout(() => next(n - 1)));
        next(turns);
      });
    const registration = (name: string, turns: number, fails: boolean) => ({
      update: () =>
        after(turns).then(() => {
          log.push(`update ${name}`);
          if (fails) throw new Error('update failed');
        }),
    });
    Object.defineProperty(navigator, 'serviceWorker', {
      configurable: true,
      value: {
        getRegistrations: () =>
          Promise.resolve([registration('a', 1, updates === 'fails'), registration('b', 4, false)]),
      },
    });
    vi.stubGlobal('caches', {
      keys: () =>
        cacheKeys === 'fails' ? Promise.reject(new Error('no caches')) : Promise.resolve(['velmio-assets-v1', 'other']),
      delete: (name: string) => after(name === 'other' ? 0 : 2).then(() => log.push(`delete ${name}`)),
    });
    vi.stubGlobal('location', { reload: () => log.push('reload') });
  }

  beforeEach(() => {
    log = [];
  });
  afterEach(() => {
    delete (navigator as { serviceWorker?: unknown }).serviceWorker;
  });

  it.each<[Step, Step, string[]]>([
    ['ok', 'ok', ['update a', 'update b', 'delete other', 'delete velmio-assets-v1', 'reload']],
    ['fails', 'ok', ['update a', 'update b', 'delete other', 'delete velmio-assets-v1', 'reload']],
    ['ok', 'fails', ['update a', 'update b', 'reload']],
  ])('updates workers (%s), then empties every cache (%s), then reloads', async (updates, keys, expected) => {
    install(updates, keys);
    await applyUpdate();
    expect(log).toEqual(expected);
  });

  it('still reloads where the platform has no service workers or caches', async () => {
    vi.stubGlobal('location', { reload: () => log.push('reload') });
    vi.stubGlobal('caches', undefined);
    await applyUpdate();
    expect(log).toEqual(['reload']);
  });
});
