import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { WEB_DIST } from '../testing/chromium';
import { uniqueEmail, useProduct } from './harness';
import { PATIENCE, identityReady, mainColumn, messageRow, openChannel, selectWorkspace } from './support/messaging';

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

  it('pushes server events to the realtime link the page opens', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const ws = await product.api<{ id: string }>('POST', '/workspaces', { name: 'Smoke' }, alice.token);
    const channel = await product.api<{ id: string }>(
      'POST',
      `/workspaces/${ws.id}/channels`,
      { name: 'general' },
      alice.token,
    );

    const context = await product.newContext();
    // Counts the page's realtime links as they open, so the message below is stored after one is.
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      const seen = window as unknown as { linksOpen: number };
      seen.linksOpen = 0;
      window.WebSocket = class extends Native {
        constructor(...args: ConstructorParameters<typeof WebSocket>) {
          super(...args);
          this.addEventListener('open', () => (seen.linksOpen += 1));
        }
      };
    });
    const page = await context.newPage();
    await page.goto('/');
    await product.signIn(page, alice.token);
    await identityReady(page);
    await selectWorkspace(page, 'Smoke');
    await openChannel(page, 'general');
    // The link is open, and then the history has been read (the timeline is no longer busy).
    await page.waitForFunction(() => (window as unknown as { linksOpen: number }).linksOpen > 0);
    await mainColumn(page).locator('.timeline[aria-busy=false]').waitFor(PATIENCE);

    // Stored after the page opened its link: only that link can bring it.
    const envelope = { sealed_b64: btoa('hello') };
    await product.api(
      'POST',
      `/channels/${channel.id}/messages`,
      { envelope, profile: 'STRONG', counter: 0 },
      alice.token,
    );
    await messageRow(page, 'hello').waitFor(PATIENCE);
  });
});

describe('the browser-test harness', () => {
  it('lets a route handler still at work when its test ends go without failing the run', async () => {
    const page = await product.newPage('/');
    let entered!: () => void;
    const inHandler = new Promise<void>((resolve) => (entered = resolve));
    const closed = new Promise<void>((resolve) => page.context().once('close', () => resolve()));
    await page.route('**/api/v1/auth/sso/methods?probe', async (route) => {
      const response = await route.fetch();
      entered();
      // Reads the answer only once the test is over and its context closed.
      await closed;
      await route.fulfill({ response, json: await response.json() });
    });
    await page.evaluate(() => void fetch('/api/v1/auth/sso/methods?probe').catch(() => undefined));
    await inHandler;
  });
});
