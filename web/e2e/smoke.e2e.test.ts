import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { WEB_DIST } from '../testing/chromium';
import { uniqueEmail, useProduct } from './harness';

const product = useProduct();

describe('the built page on the development server', () => {
  it('loads and renders into #root', async () => {
    const page = await product.newPage('/');
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
    expect(await page.title()).toMatch(/^Velmio/);
  });

  it('serves the build version record and answers app routes with the page', async () => {
    const page = await product.newPage('/some/app/route');
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
    const record = await page.evaluate(() => fetch('/version.json').then((r) => r.json()));
    expect(record).toEqual(JSON.parse(readFileSync(`${WEB_DIST}/version.json`, 'utf8')));
  });

  it('reaches the server through the page origin', async () => {
    product.server.admin.setSso({ oidc: true, ldap: false });
    const page = await product.newPage('/');
    const methods = await page.evaluate(() => fetch('/api/v1/auth/sso/methods').then((r) => r.json()));
    expect(methods).toEqual({ oidc: true, ldap: false });

    // An account made from the page is known to the server.
    const email = uniqueEmail('smoke');
    const status = await page.evaluate(
      (e) =>
        fetch('/api/v1/auth/register', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ email: e, display_name: 'Smoke', password: 'long enough pw' }),
        }).then((r) => r.status),
      email,
    );
    expect(status).toBeLessThan(300);
    expect(product.server.admin.findUser(email)?.display_name).toBe('Smoke');
  });

  it('pushes server events to a realtime link the page opens', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const ws = await product.api<{ id: string }>('POST', '/workspaces', { name: 'Smoke' }, alice.token);
    const channel = await product.api<{ id: string }>(
      'POST',
      `/workspaces/${ws.id}/channels`,
      { name: 'general' },
      alice.token,
    );

    const page = await product.newPage('/');
    await page.evaluate(
      async ({ token, channelId }) => {
        const { ticket } = await fetch('/api/v1/ws-ticket', {
          method: 'POST',
          headers: { authorization: `Bearer ${token}` },
        }).then((r) => r.json());
        const frames: unknown[] = [];
        (window as unknown as { frames_: unknown[] }).frames_ = frames;
        const socket = new WebSocket(
          `ws://${location.host}/api/v1/ws?${new URLSearchParams({ ticket, channel: channelId })}`,
        );
        socket.onmessage = (e) => frames.push(JSON.parse(e.data));
        await new Promise((resolve, reject) => {
          socket.onopen = resolve;
          socket.onerror = reject;
        });
      },
      { token: alice.token, channelId: channel.id },
    );

    const envelope = { sealed_b64: btoa('hello') };
    await product.api(
      'POST',
      `/channels/${channel.id}/messages`,
      { envelope, profile: 'STRONG', counter: 0 },
      alice.token,
    );
    const frame = await page
      .waitForFunction(() => (window as unknown as { frames_: unknown[] }).frames_[0])
      .then((h) => h.jsonValue());
    expect(frame).toMatchObject({ type: 'message', message: { channel_id: channel.id, envelope, counter: 0 } });
  });
});
