// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientHeaders, getClientId, getToken, setToken } from './session';
import { CLIENT_VERSION } from './version';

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
