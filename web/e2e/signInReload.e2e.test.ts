import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import { identityReady } from './support/messaging';

const product = useProduct();

const PASSWORD = 'long enough password';
const DEVICES = '**/api/v1/devices';

/** The account's devices as the server lists them. */
async function devicesOf(email: string): Promise<string[]> {
  const res = await fetch(`${product.server.url}/__admin/users?email=${encodeURIComponent(email)}`);
  expect(res.status).toBe(200);
  return ((await res.json()) as { devices: Array<{ id: string }> }).devices.map((d) => d.id);
}

const unlockPrompt = (page: Page) => page.getByRole('form', { name: 'Unlock your keys' });

describe('a reload during sign-in', () => {
  it.each([
    ['without a key passphrase', ''],
    ['with a key passphrase, asked for again after the reload', 'correct horse battery staple'],
  ])(
    'leaves the account one device when the page went away before the registration was answered, %s',
    async (_, passphrase) => {
      const email = uniqueEmail('reload');
      const { user } = await product.register(email, 'Rhea', PASSWORD);
      const page = await product.newPage('/');

      // The first registration reaches the server, and its answer is held until the page is gone;
      // any later one goes through.
      let reachedServer!: () => void;
      const registered = new Promise<void>((resolve) => (reachedServer = resolve));
      let registrations = 0;
      await page.route(DEVICES, async (route: Route) => {
        registrations += 1;
        if (registrations > 1) return route.continue();
        await route.fetch();
        reachedServer();
      });

      await page.getByLabel('Email').fill(email);
      await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Key passphrase').fill(passphrase);
      await page.getByLabel('Password', { exact: true }).press('Enter');
      await registered;
      expect(await devicesOf(email)).toHaveLength(1);
      // The keys were stored (sealed) before they were sent for registration.
      const stored = await page.evaluate((entry) => localStorage.getItem(entry), `velmio.identity.${user.id}`);
      expect(stored).toMatch(/^\{"seal":/);

      await page.reload();
      if (passphrase) {
        // The stored keys are locked: nothing is registered until the passphrase opens them.
        await unlockPrompt(page).getByLabel('Key passphrase').fill(passphrase);
        expect(registrations).toBe(1);
        await unlockPrompt(page).getByLabel('Key passphrase').press('Enter');
      }
      await identityReady(page);
      // The next start registered the stored keys again and was given the same device.
      expect(registrations).toBe(2);
      expect(await devicesOf(email)).toHaveLength(1);
    },
    120_000,
  );
});
