import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { generateDeviceKeys, type DeviceIdentity } from '../crypto/identity';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';
import { PageSession, SessionLeftError, setToken, showSession } from '../wire/session';
import { pageSessionServices } from './pageServices';

// Whose token each request carried, by address: a page's services must never send one session's
// work with another's token, also for work that waits and then asks again.
let sent: { url: string; token: string }[];

beforeEach(() => {
  freshBrowserStorage();
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const authorization = new Headers(init.headers).get('authorization') ?? '';
      sent.push({ url, token: authorization.replace('Bearer ', '') });
      if (url.includes('/epoch-keys') && init.method === 'POST') return new Response(null, { status: 204 });
      if (url.endsWith('/devices')) return Response.json({ id: 'dev-1' });
      return Response.json([]);
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  showSession(null);
});

describe("a session's services", () => {
  it('send every request with its token while the page shows another session, and none once it is left', async () => {
    const bob = new PageSession('bob');
    const { shell, channel } = pageSessionServices.signedIn(bob);
    // Another tab signed Carol in: the page shows her session and stores her token.
    setToken('carol');
    showSession(new PageSession('carol'));
    const identity: DeviceIdentity = {
      userId: 'u-bob',
      deviceId: 'd-bob',
      encrypted: false,
      ...generateDeviceKeys('BASE'),
    };

    await shell.listWorkspaces();
    await channel.loadHistory('c1');
    // Each of these waits on work of its own between its requests.
    await channel.ensureEpochSecret(identity, 'c1', 1, true);
    await shell.setUpIdentity('u-bob', undefined);
    expect(sent.length).toBeGreaterThanOrEqual(6);
    expect(new Set(sent.map((request) => request.token))).toEqual(new Set(['bob']));

    bob.leave();
    sent = [];
    await expect(channel.postMessage('c1', {}, 'BASE', 1)).rejects.toBeInstanceOf(SessionLeftError);
    await expect(channel.ensureEpochSecret(identity, 'c2', 1, true)).rejects.toBeInstanceOf(SessionLeftError);
    expect(sent).toEqual([]);
  });
});
