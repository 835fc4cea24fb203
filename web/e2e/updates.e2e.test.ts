// Update gate, banner and the offline worker in a real browser against the development server.
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import { reloadThroughWorker } from './support/offlineWorker';

const product = useProduct({}, { serviceWorkers: 'allow' });

const CACHE = 'velmio-assets-v1';
const gate = (page: Page) => page.getByRole('alertdialog', { name: 'Update required' });
const banner = (page: Page) => page.locator('.update-banner');
const signOut = (page: Page) => page.getByRole('button', { name: 'Sign out' });
const signInForm = (page: Page) => page.locator('form.card.auth');

// The gate checks again whenever the page returns to visibility.
const returnToPage = (page: Page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

function requireUpdate(notes: string | null) {
  product.server.admin.setRelease({ latest_version: '0.2.0', min_supported_version: '0.2.0', notes });
}

function liftRequirement() {
  product.server.admin.setRelease({ latest_version: '0.1.0', min_supported_version: '0.0.0', notes: null });
}

/** Waits until the worker is active, then loads the page once more through the worker. */
const visitThroughWorker = (page: Page) =>
  reloadThroughWorker(page, signInForm(page).or(signOut(page)).first(), { timeout: 30_000 });

const cacheContents = (page: Page) =>
  page.evaluate(async () => {
    const out: Record<string, string[]> = {};
    for (const name of await caches.keys()) {
      const keys = await (await caches.open(name)).keys();
      out[name] = keys.map((r) => new URL(r.url).pathname).sort();
    }
    return out;
  });

afterEach(async () => {
  liftRequirement();
  product.server.admin.setVersionRecord(null);
  await product.server.resume();
});

describe('required update', () => {
  it('blocks the whole page, and lifting it restores the session from the stored token', async () => {
    const alice = await product.register(uniqueEmail('gate'), 'Alice');
    const page = await product.newPage('/');
    await product.signIn(page, alice.token);
    await signOut(page).waitFor();

    requireUpdate('Security fixes.');
    await returnToPage(page);
    await gate(page).waitFor();
    expect(await signOut(page).count()).toBe(0);
    expect(await page.locator('#root > *').count()).toBe(1);
    const card = gate(page).locator('.update-card');
    expect(await card.locator('p').first().textContent()).toBe(
      'A newer version of Velmio is required to continue. Your version 0.1.0 is no longer supported (latest 0.2.0).',
    );
    expect(await card.locator('.update-notes').textContent()).toBe('Security fixes.');

    // It covers the whole window, so nothing behind it can be reached.
    const viewport = page.viewportSize()!;
    expect(await gate(page).boundingBox()).toEqual({ x: 0, y: 0, width: viewport.width, height: viewport.height });
    const topmost = await page.evaluate(() => document.elementFromPoint(5, 5)!.closest('.update-gate') !== null);
    expect(topmost).toBe(true);

    liftRequirement();
    await returnToPage(page);
    await signOut(page).waitFor();
    expect(await gate(page).count()).toBe(0);
  });

  it('also covers the sign-in screen from the first check', async () => {
    requireUpdate(null);
    const page = await product.newPage('/');
    await gate(page).waitFor();
    expect(await signInForm(page).count()).toBe(0);
    expect(await gate(page).locator('.update-notes').count()).toBe(0);
  });
});

describe('new build', () => {
  it('shows the banner when the deployed build id differs, and "Later" hides it', async () => {
    product.server.admin.setVersionRecord({ version: '0.1.0', build_id: 't1', built_at: '2026-01-01T00:00:00.000Z' });
    const page = await product.newPage('/');
    await banner(page).waitFor();
    expect(await banner(page).getAttribute('role')).toBe('status');
    expect(await banner(page).locator('span').first().textContent()).toBe('Update available — version 0.1.0.');
    await signInForm(page).waitFor();

    await page.getByRole('button', { name: 'Dismiss' }).click();
    await banner(page).waitFor({ state: 'detached' });
    expect(await signInForm(page).isVisible()).toBe(true);
  });

  it('drops the banner once a check finds the running build deployed again', async () => {
    product.server.admin.setVersionRecord({ version: '0.1.0', build_id: 't1', built_at: '2026-01-01T00:00:00.000Z' });
    const page = await product.newPage('/');
    await banner(page).waitFor();
    product.server.admin.setVersionRecord(null);
    await returnToPage(page);
    await banner(page).waitFor({ state: 'detached' });
    expect(await gate(page).count()).toBe(0);
  });
});

describe('offline worker', () => {
  it('starts the page offline from its cache, and never answers /api/ or /version.json from it', async () => {
    const page = await product.newPage('/');
    await visitThroughWorker(page);
    // Ask for both while online, so a copy would be there if the worker kept one.
    await page.evaluate(() => Promise.all([fetch('/version.json'), fetch('/api/v1/auth/sso/methods')]));
    const stored = await cacheContents(page);
    expect(Object.keys(stored)).toEqual([CACHE]);
    expect(stored[CACHE]).toContain('/index.html');
    expect(stored[CACHE]!.some((p) => p.startsWith('/assets/') && p.endsWith('.js'))).toBe(true);
    expect(stored[CACHE]!.every((p) => p === '/index.html' || p.startsWith('/assets/'))).toBe(true);

    await product.server.suspend();
    await page.reload();
    await signInForm(page).waitFor();
    const offline = await page.evaluate(async () => {
      const attempt = (url: string) =>
        fetch(url).then(
          (r) => `status ${r.status}`,
          () => 'network error',
        );
      return [await attempt('/version.json'), await attempt('/api/v1/auth/sso/methods')];
    });
    expect(offline).toEqual(['network error', 'network error']);
  });

  it('"Update now" deletes every cache and reloads the page', async () => {
    const page = await product.newPage('/');
    await visitThroughWorker(page);
    await page.evaluate(async (name) => {
      await (await caches.open(name)).put('/marker', new Response('old'));
      await (await caches.open('other')).put('/marker', new Response('old'));
      (window as unknown as { beforeUpdate: boolean }).beforeUpdate = true;
    }, CACHE);

    requireUpdate(null);
    await returnToPage(page);
    await gate(page).getByRole('button', { name: 'Update now' }).click();
    await page.waitForFunction(() => !(window as unknown as { beforeUpdate?: boolean }).beforeUpdate);
    await gate(page).waitFor();

    // Only what the reload itself stored again may be there.
    const stored = await cacheContents(page);
    expect(Object.keys(stored).filter((n) => n !== CACHE)).toEqual([]);
    expect(stored[CACHE] ?? []).not.toContain('/marker');
  });
});
