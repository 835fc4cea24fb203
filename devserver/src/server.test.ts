import { request } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { compareVersions } from './config';
import { startTestServer, type TestServer } from './testing/testServer';

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer({
    ldapUsers: [{ username: 'jdoe', password: 'directory-pw', email: 'jdoe@corp.test', display_name: 'J. Doe' }],
  });
});
afterAll(() => server.stop());

describe('the web build', () => {
  it.each([
    ['/', 200, 'text/html; charset=utf-8', '<!doctype html>'],
    ['/channels/general', 200, 'text/html; charset=utf-8', '<!doctype html>'],
    ['/assets/index-abc.js', 200, 'text/javascript; charset=utf-8', 'console.log(1)'],
    ['/logo.svg', 200, 'image/svg+xml', '<svg'],
    ['/version.json', 200, 'application/json; charset=utf-8', '{"version":"0.1.0","build_id":"t1"'],
    ['/assets/index-gone.js', 404, 'text/plain; charset=utf-8', 'Not Found'],
    ['/missing.png', 404, 'text/plain; charset=utf-8', 'Not Found'],
    ['/..%2f..%2fetc%2fpasswd', 404, 'text/plain; charset=utf-8', 'Not Found'],
    ['/api/v1/nope', 404, 'application/json; charset=utf-8', '{"message":"Not found"}'],
    ['/api/other', 404, 'application/json; charset=utf-8', '{"message":"Not found"}'],
  ])('GET %s answers %i', async (path, status, type, start) => {
    const res = await fetch(`${server.url}${path}`);
    expect([res.status, res.headers.get('content-type')]).toEqual([status, type]);
    expect(await res.text()).toMatch(new RegExp(`^${start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    if (status === 200) expect(res.headers.get('cache-control')).toBe('no-cache');
  });

  it('answers /version.json with a record set for the test, then with the build’s again', async () => {
    server.admin.setVersionRecord({ version: '0.1.0', build_id: 't2', built_at: 'y' });
    expect(await (await fetch(`${server.url}/version.json?t=1`)).json()).toMatchObject({ build_id: 't2' });
    server.admin.setVersionRecord(null);
    expect(await (await fetch(`${server.url}/version.json?t=2`)).json()).toMatchObject({ build_id: 't1' });
  });

  it('stops answering while suspended and comes back on the same port with its state', async () => {
    const { token } = await server.register('offline');
    await server.suspend();
    await expect(fetch(`${server.url}/`)).rejects.toThrow();
    await server.resume();
    expect((await server.call('GET', '/api/v1/me', undefined, token)).status).toBe(200);
  });
});

describe('single sign-on and LDAP', () => {
  it('sends the browser back to the page with a session token in the fragment', async () => {
    expect((await server.call('GET', '/api/v1/auth/oidc/login')).status).toBe(404);
    server.admin.setSso({ oidc: true, user: { email: 'sso@corp.test', display_name: 'Sso Person' } });
    expect((await server.call('GET', '/api/v1/auth/sso/methods')).body).toEqual({ oidc: true, ldap: false });

    const res = await fetch(`${server.url}/api/v1/auth/oidc/login`, { redirect: 'manual' });
    expect(res.status).toBe(302);
    const m = /^\/#sso_token=(.+)$/.exec(res.headers.get('location') ?? '');
    expect(m).not.toBeNull();
    const me = await server.call('GET', '/api/v1/me', undefined, decodeURIComponent(m![1]!));
    expect(me.body).toMatchObject({ email: 'sso@corp.test', display_name: 'Sso Person' });
  });

  it('signs a directory user in once LDAP is on', async () => {
    const attempt = (username: string, password: string) =>
      server.call('POST', '/api/v1/auth/ldap/login', { username, password });
    expect((await attempt('jdoe', 'directory-pw')).status).toBe(403);
    server.admin.setSso({ ldap: true });
    expect(await attempt('jdoe', 'wrong-pw')).toEqual({
      status: 401,
      body: { message: 'Invalid LDAP username or password' },
    });
    expect((await attempt('nobody', 'directory-pw')).status).toBe(401);

    const ok = await attempt('JDoe', 'directory-pw');
    expect(Object.keys(ok.body)).toEqual(['token']);
    const me = await server.call('GET', '/api/v1/me', undefined, ok.body.token);
    expect(me.body).toMatchObject({ email: 'jdoe@corp.test', display_name: 'J. Doe' });
    // The same person again is the same account.
    const again = await attempt('jdoe', 'directory-pw');
    expect((await server.call('GET', '/api/v1/me', undefined, again.body.token)).body.id).toBe(me.body.id);
  });
});

describe('release manifest and feature switches', () => {
  it.each([
    [
      '0.1.0',
      { latest_version: '0.2.0', min_supported_version: '0.1.0' },
      { update_available: true, update_required: false },
    ],
    [
      '0.1.0',
      { latest_version: '0.2.0', min_supported_version: '0.2.0' },
      { update_available: true, update_required: true },
    ],
    [
      '0.2.0',
      { latest_version: '0.2.0', min_supported_version: '0.1.0' },
      { update_available: false, update_required: false },
    ],
    [
      '0.2.0-rc.1',
      { latest_version: '0.2.0', min_supported_version: '0.0.0' },
      { update_available: true, update_required: false },
    ],
    [
      'garbage',
      { latest_version: '0.2.0', min_supported_version: '9.0.0' },
      { update_available: false, update_required: false },
    ],
  ])('tells client %s what the configured release means for it', async (current, release, flags) => {
    server.admin.setRelease({ ...release, notes: 'n', mandatory: true });
    const reply = await server.call('GET', `/api/v1/release/manifest?platform=web&current=${current}&id=x`);
    expect(reply.body).toEqual({ latest_version: '0.2.0', mandatory: true, notes: 'n', ...flags });
  });

  it('answers a fixed failure when told to', async () => {
    server.admin.setRelease({ respond: { status: 503 } });
    server.admin.setCapabilities({ respond: { status: 200, body: '<!doctype html>' } });
    expect((await fetch(`${server.url}/api/v1/release/manifest`)).status).toBe(503);
    const caps = await fetch(`${server.url}/api/v1/capabilities?current=0.1.0`);
    expect([caps.status, await caps.text()]).toEqual([200, '<!doctype html>']);
    server.admin.setRelease({ respond: null });
    server.admin.setCapabilities({ respond: null });
  });

  it('answers the configured switches, per workspace where set', async () => {
    server.admin.setCapabilities({
      features: { voice_calls: true },
      workspace_features: { w_1: { admin_console: true } },
    });
    const general = await server.call('GET', '/api/v1/capabilities?current=0.1.0&id=x');
    expect(general.body).toEqual({
      client_version: '0.1.0',
      server_version: '0.1.0',
      min_supported_version: '0.0.0',
      update_required: false,
      features: { voice_calls: true },
    });
    const scoped = await server.call('GET', '/api/v1/capabilities?current=0.1.0&id=x&workspace=w_1');
    expect(scoped.body.features).toEqual({ admin_console: true });
  });

  it.each([
    ['1.0.0', '1.0.0', 0],
    ['1.0.0', '1.0.1', -1],
    ['1.10.0', '1.9.0', 1],
    ['1.0.0-alpha', '1.0.0', -1],
    ['1.0.0-alpha.2', '1.0.0-alpha.10', -1],
    ['1.0.0-alpha', '1.0.0-alpha.1', -1],
    ['1.0.0-1', '1.0.0-alpha', -1],
    ['x', '1.0.0', null],
  ])('orders versions %s and %s', (a, b, sign) => {
    const result = compareVersions(a, b);
    expect(result === null ? null : Math.sign(result)).toBe(sign);
  });
});

describe('the admin interface', () => {
  const post = (path: string, body: unknown, headers: Record<string, string> = {}) =>
    fetch(`${server.url}/__admin${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...headers },
      body: JSON.stringify(body),
    });

  // fetch will not send another Host, as a page under a rebound DNS name would.
  const postAsHost = (host: string) =>
    new Promise<number>((resolve, reject) => {
      const req = request(`${server.url}/__admin/sso`, {
        method: 'POST',
        headers: { host, 'content-type': 'application/json' },
      });
      req.on('response', (res) => {
        res.resume();
        resolve(res.statusCode!);
      });
      req.on('error', reject);
      req.end('{"oidc":true}');
    });

  it('refuses requests named for another host and changes not sent as JSON', async () => {
    expect(await postAsHost('attacker.example')).toBe(403);
    expect(await postAsHost(`localhost:${server.port}`)).toBe(200);
    expect((await post('/sso', { oidc: true }, { 'content-type': 'text/plain' })).status).toBe(415);
    expect((await post('/sso', { oidc: 'yes' })).status).toBe(400);
    expect((await post('/release', { respond: { status: 'bad' } })).status).toBe(400);
    expect((await post('/sso', { oidc: false, ldap: false })).status).toBe(200);
    expect((await server.call('GET', '/api/v1/auth/sso/methods')).body).toEqual({ oidc: false, ldap: false });
  });

  it('replaces a device’s registered signature key', async () => {
    const u = await server.register('keyed');
    const device = await server.device(u.token);
    const before = server.admin.findUser(u.user.email)!.devices[0]!;
    const reply = await post(`/devices/${device}/sig-key`, {});
    const after = (await reply.json()) as { sig_public_key_b64: string };
    expect(after.sig_public_key_b64).not.toBe(before.sig_public_key_b64);
    expect(Buffer.from(after.sig_public_key_b64, 'base64')).toHaveLength(1952);
    expect(server.admin.findUser(u.user.email)!.devices[0]!.sig_public_key_b64).toBe(after.sig_public_key_b64);
  });
});
