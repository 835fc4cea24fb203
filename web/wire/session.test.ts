// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, downloadFile } from './api';
import {
  clientHeaders,
  getClientId,
  getToken,
  inSession,
  PageSession,
  SessionLeftError,
  setToken,
  showSession,
  storedToken,
} from './session';
import { CLIENT_VERSION } from './version';

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  showSession(null);
});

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
    expect(storedToken()).toBeNull();
  });
});

describe('the token a request carries', () => {
  // The authorization each request was sent with, in order ('' for none).
  function server() {
    const sent: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit = {}) => {
        sent.push((init.headers as Record<string, string>).authorization ?? '');
        return Response.json({ id: 'u1', email: 'a@x.test', display_name: 'A' });
      }),
    );
    return sent;
  }

  it('is that of the session an operation is made for, whatever the page shows or the storage holds', async () => {
    const sent = server();
    const bob = new PageSession('bob');
    const bobs = inSession({ me: api.me, downloadFile }, bob);
    setToken('carol');
    showSession(new PageSession('carol'));
    await bobs.me();
    await bobs.downloadFile('f1');
    // Outside any session's operation: the shown session's.
    await api.me();
    showSession(null);
    await api.me();
    expect(sent).toEqual(['Bearer bob', 'Bearer bob', 'Bearer carol', '']);
  });

  it('is read as the request starts: a request under way keeps its session, the next one of a left session is not sent', async () => {
    const sent = server();
    const bob = new PageSession('bob');
    showSession(bob);
    const bobs = inSession({ me: api.me }, bob);
    const underWay = bobs.me();
    // Another tab signed Carol in; the page leaves Bob's session and shows hers.
    bob.leave();
    showSession(new PageSession('carol'));
    await underWay;
    await expect(bobs.me()).rejects.toBeInstanceOf(SessionLeftError);
    expect(sent).toEqual(['Bearer bob']);
    expect(getToken()).toBe('carol');
  });
});
