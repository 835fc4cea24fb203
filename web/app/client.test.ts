// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  apiPath,
  apiRequest,
  clientHeaders,
  CLIENT_VERSION,
  downloadFile,
  getClientId,
  getToken,
  setToken,
} from './client';

type Call = { url: string; init: RequestInit };

function stubFetch(respond: () => Response | Promise<Response>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url, init });
      return respond();
    }),
  );
  return calls;
}

const headersOf = (call: Call) => call.init.headers as Record<string, string>;

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('installation identifier', () => {
  it('keeps a stored identifier as it is, whatever its form', () => {
    localStorage.setItem('velmio.client_id', 'not-a-uuid');
    expect(getClientId()).toBe('not-a-uuid');
  });

  it.each([
    ['none is stored', null],
    ['an empty one is stored', ''],
  ])('makes and keeps a UUID when %s', (_, stored) => {
    if (stored !== null) localStorage.setItem('velmio.client_id', stored);
    const id = getClientId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(localStorage.getItem('velmio.client_id')).toBe(id);
    expect(getClientId()).toBe(id);
  });

  it('falls back to the cid- form without randomUUID', () => {
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) });
    expect(getClientId()).toMatch(/^cid-[0-9a-z]+-\d{13}$/);
  });

  it('is created by the first clientHeaders call and survives sign-out', () => {
    const headers = clientHeaders();
    expect(headers).toEqual({ 'x-velmio-client-version': CLIENT_VERSION, 'x-velmio-client-id': getClientId() });
    setToken(null);
    expect(localStorage.getItem('velmio.client_id')).toBe(headers['x-velmio-client-id']);
  });
});

describe('session token', () => {
  it.each([[null], [undefined], ['']])('setToken(%j) removes the stored token', (value) => {
    setToken('abc');
    setToken(value);
    expect(localStorage.getItem('velmio.token')).toBeNull();
    expect(getToken()).toBeNull();
  });
});

describe('apiRequest', () => {
  it.each([
    ['without a token', null, undefined],
    ['with a token', 'tok 1', 'Bearer tok 1'],
  ])('sends exactly the client headers %s', async (_, token, authorization) => {
    setToken(token);
    const calls = stubFetch(() => Response.json({ ok: true }));
    await apiRequest('GET', '/me');
    expect(calls[0].url).toBe('/api/v1/me');
    expect(calls[0].init.method).toBe('GET');
    expect(calls[0].init.body).toBeUndefined();
    expect(headersOf(calls[0])).toEqual({
      'content-type': 'application/json',
      'x-velmio-client-version': '0.1.0',
      'x-velmio-client-id': getClientId(),
      ...(authorization ? { authorization } : {}),
    });
  });

  it('reads the token when each request starts', async () => {
    const calls = stubFetch(() => Response.json({}));
    setToken('first');
    await apiRequest('GET', '/me');
    setToken('second');
    await apiRequest('GET', '/me');
    expect(calls.map((c) => headersOf(c).authorization)).toEqual(['Bearer first', 'Bearer second']);
  });

  it('sends the JSON text of a body, leaving out undefined fields', async () => {
    const calls = stubFetch(() => Response.json({}));
    await apiRequest('POST', '/x', { a: 1, b: undefined, c: 'é' });
    expect(calls[0].init.body).toBe('{"a":1,"c":"é"}');
  });

  it.each([
    ['a non-empty message', 400, 'Bad Request', '{"message":"email already registered"}', 'email already registered'],
    ['an empty message', 401, 'Unauthorized', '{"message":""}', 'Unauthorized'],
    ['no message field', 403, 'Forbidden', '{"error":"nope"}', 'Forbidden'],
    ['a message that is not text', 404, 'Not Found', '{"message":42}', 'Not Found'],
    ['a JSON null body', 409, 'Conflict', 'null', 'Conflict'],
    ['a body that is not JSON', 500, 'Internal Server Error', '<html>oops</html>', 'Internal Server Error'],
    ['an empty body and status text', 502, '', '', ''],
  ])('fails with the server text for %s', async (_, status, statusText, body, expected) => {
    stubFetch(() => new Response(body, { status, statusText }));
    const failure = await apiRequest('GET', '/me').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(expected);
  });

  it.each([
    ['204 gives undefined', () => new Response(null, { status: 204 }), undefined],
    ['200 gives the JSON as it is', () => Response.json([{ id: 'w1' }]), [{ id: 'w1' }]],
    ['201 gives the JSON as it is', () => new Response('{"id":"d1"}', { status: 201 }), { id: 'd1' }],
  ])('answer: %s', async (_, respond, expected) => {
    stubFetch(respond);
    await expect(apiRequest('POST', '/x')).resolves.toEqual(expected);
  });

  it.each([
    ['an empty body', ''],
    ['a body that is not JSON', 'hello'],
    ['the page itself', '<!doctype html><html></html>'],
  ])('fails with a parse error on a 200 answer with %s', async (_, body) => {
    stubFetch(() => new Response(body, { status: 200 }));
    await expect(apiRequest('GET', '/me')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('passes a network failure on unchanged', async () => {
    const offline = new TypeError('Failed to fetch');
    stubFetch(() => Promise.reject(offline));
    await expect(apiRequest('GET', '/me')).rejects.toBe(offline);
  });
});

describe('apiPath', () => {
  it.each([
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

describe('downloadFile', () => {
  it.each([
    ['without a token', null, {}],
    ['with a token', 't', { authorization: 'Bearer t' }],
  ])('sends only the authorization header %s and returns the bytes', async (_, token, headers) => {
    setToken(token);
    const calls = stubFetch(() => new Response(new Uint8Array([0, 1, 254, 255])));
    await expect(downloadFile('f1')).resolves.toEqual(new Uint8Array([0, 1, 254, 255]));
    expect(calls[0].url).toBe('/api/v1/files/f1');
    expect(calls[0].init.headers).toEqual(headers);
  });

  it.each([
    [404, '{"message":"no such file"}'],
    [500, 'boom'],
  ])('fails with "download failed" on status %i', async (status, body) => {
    stubFetch(() => new Response(body, { status }));
    await expect(downloadFile('missing')).rejects.toThrow(/^download failed$/);
  });

  it('encodes the identifier as one segment', async () => {
    const calls = stubFetch(() => new Response(new Uint8Array()));
    await downloadFile('a/b?c');
    expect(calls[0].url).toBe('/api/v1/files/a%2Fb%3Fc');
  });

  it('refuses ".." without sending anything', async () => {
    const calls = stubFetch(() => new Response(new Uint8Array()));
    await expect(downloadFile('..')).rejects.toThrow('invalid path value');
    expect(calls).toEqual([]);
  });
});
