// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageSession, showSession } from '../wire/session';
import { CLIENT_VERSION } from '../wire/version';
import { DEFAULT_CAPABILITIES, fetchCapabilities, hasFeature, type Capabilities } from './capabilities';

let fetchMock: ReturnType<typeof vi.fn>;

function answerWith(response: () => Promise<Response>) {
  fetchMock = vi.fn(response);
  vi.stubGlobal('fetch', fetchMock);
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('velmio.client_id', 'cid-1');
  answerWith(async () => Response.json({}));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  showSession(null);
});

describe('fetchCapabilities request', () => {
  it.each<[string, string | null | undefined, string]>([
    ['no workspace', undefined, 'current=0.1.0&id=cid-1'],
    ['an empty workspace id', '', 'current=0.1.0&id=cid-1'],
    ['a workspace', 'w1', 'current=0.1.0&id=cid-1&workspace=w1'],
    ['a workspace id that needs encoding', 'a&b=c d', 'current=0.1.0&id=cid-1&workspace=a%26b%3Dc+d'],
  ])('with %s', async (_name, workspaceId, query) => {
    await fetchCapabilities(workspaceId);
    expect(fetchMock.mock.calls[0]![0]).toBe(`/api/v1/capabilities?${query}`);
  });

  it.each<[string, string | null, Record<string, string>]>([
    ['signed out', null, {}],
    ['signed in', 'tok-1', { authorization: 'Bearer tok-1' }],
  ])('sends the client headers and, only when %s, authorization', async (_name, token, auth) => {
    // The page's session, whatever the storage shared with other tabs holds.
    localStorage.setItem('velmio.token', 'another-tab');
    if (token) showSession(new PageSession(token));
    await fetchCapabilities('w1');
    expect(fetchMock.mock.calls[0]![1]).toEqual({
      headers: { 'x-velmio-client-version': CLIENT_VERSION, 'x-velmio-client-id': 'cid-1', ...auth },
      cache: 'no-store',
      signal: expect.any(AbortSignal),
    });
  });

  it('fails, sending nothing, when local storage cannot be read', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    await expect(fetchCapabilities('w1')).rejects.toThrow('storage disabled');
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('fetchCapabilities answer', () => {
  const empty: Capabilities = {
    clientVersion: CLIENT_VERSION,
    serverVersion: CLIENT_VERSION,
    minSupportedVersion: '0.0.0',
    updateRequired: false,
    features: {},
  };

  it.each<[string, () => Promise<Response>, Capabilities]>([
    [
      'a full answer',
      async () =>
        Response.json({
          client_version: '0.1.0',
          server_version: '2.0.0',
          min_supported_version: '0.1.0',
          update_required: 1,
          features: { voice_calls: true, admin_console: false },
        }),
      {
        clientVersion: '0.1.0',
        serverVersion: '2.0.0',
        minSupportedVersion: '0.1.0',
        updateRequired: true,
        features: { voice_calls: true, admin_console: false },
      },
    ],
    ['an empty object', async () => Response.json({}), empty],
    ['null fields', async () => Response.json({ client_version: null, features: null, update_required: null }), empty],
    [
      'a server error',
      async () => Response.json({ features: { voice_calls: true } }, { status: 500 }),
      DEFAULT_CAPABILITIES,
    ],
    ['a refusal', async () => new Response(null, { status: 401 }), DEFAULT_CAPABILITIES],
    [
      'no connection',
      async () => {
        throw new TypeError('Failed to fetch');
      },
      DEFAULT_CAPABILITIES,
    ],
    ['the page instead of JSON', async () => new Response('<!doctype html><html></html>'), DEFAULT_CAPABILITIES],
    ['JSON null', async () => new Response('null'), DEFAULT_CAPABILITIES],
  ])('%s', async (_name, response, expected) => {
    answerWith(response);
    expect(await fetchCapabilities()).toEqual(expected);
  });

  it('keeps DEFAULT_CAPABILITIES as a fixed record with only messaging on', () => {
    expect(DEFAULT_CAPABILITIES).toEqual({ ...DEFAULT_CAPABILITIES, features: { messaging: true } });
    expect(() => {
      (DEFAULT_CAPABILITIES.features as Record<string, unknown>).admin_console = true;
    }).toThrow();
  });
});

describe('hasFeature', () => {
  const withFlag = (flag: unknown): Capabilities => ({ ...DEFAULT_CAPABILITIES, features: { voice_calls: flag } });

  it.each<[unknown, boolean]>([
    [true, true],
    [1, true],
    [-2, true],
    ['on', true],
    ['false', true],
    [{}, true],
    [[], true],
    [false, false],
    [null, false],
    [0, false],
    ['', false],
  ])('reads the entry %j as %s', (flag, expected) => {
    expect(hasFeature(withFlag(flag), 'voice_calls')).toBe(expected);
  });

  it.each<[string, Capabilities | null, string]>([
    ['no record', null, 'messaging'],
    ['a record without features', { ...DEFAULT_CAPABILITIES, features: undefined as never }, 'messaging'],
    ['a missing entry', DEFAULT_CAPABILITIES, 'voice_calls'],
    ['a name the map only inherits', { ...DEFAULT_CAPABILITIES, features: {} }, 'toString'],
  ])('is off for %s', (_name, caps, name) => {
    expect(hasFeature(caps, name)).toBe(false);
  });
});
