import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  identityReady,
  keyReady,
  messageInput,
  messageRow,
  openChannel,
  selectWorkspace,
  send,
  signedInPage,
  uniqueName,
} from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

const PASSWORD = 'correct horse battery';
const SESSION_ENDED = 'Your session has ended. Please sign in again.';

/** The server's answer once it has forgotten the session. */
const refuse = (route: Route) =>
  route.fulfill({ status: 401, json: { error: 'unauthorized', message: 'Session expired or invalid' } });

const storedIdentity = (page: Page, userId: string) =>
  page.evaluate((entry) => localStorage.getItem(entry), `velmio.identity.${userId}`);
const storedToken = (page: Page) => page.evaluate(() => localStorage.getItem('velmio.token'));

const SEND = '**/api/v1/channels/*/messages';
const TICKET = '**/api/v1/ws-ticket';
const STATS = '**/api/v1/workspaces/*/stats';

describe('a session the server no longer accepts', () => {
  it.each<[string, string, string, (page: Page) => Promise<void>]>([
    [
      'a send',
      SEND,
      'POST',
      async (page) => {
        await messageInput(page).fill('into a forgotten session');
        await messageInput(page).press('Enter');
      },
    ],
    [
      'the realtime ticket of a link that dropped',
      TICKET,
      'POST',
      async () => {
        product.server.admin.dropRealtimeLinks();
      },
    ],
    [
      'the admin console’s statistics',
      STATS,
      'GET',
      async (page) => {
        await page.locator('header.topbar').getByRole('button', { name: 'Admin', exact: true }).click(PATIENCE);
      },
    ],
  ])(
    'brings the user back to sign in after a refused request (%s), saying so, with the device’s keys kept',
    async (_, refused, method, act) => {
      const email = uniqueEmail('alice');
      const alice = await product.register(email, 'Alice', PASSWORD);
      const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
      await seedChannel(product.api, alice, names, []);
      const a = await signedInPage(product, alice);
      await selectWorkspace(a, names.workspace);
      await openChannel(a, names.channel);
      await send(a, 'while the session lasts');
      const identity = await storedIdentity(a, alice.user.id);
      expect(identity).not.toBeNull();

      await a.route(refused, (route) => (route.request().method() === method ? refuse(route) : route.fallback()));
      await act(a);
      await a.getByText(SESSION_ENDED, { exact: true }).waitFor(PATIENCE);
      await a.getByRole('button', { name: 'Sign in', exact: true }).waitFor(PATIENCE);
      expect(await storedToken(a)).toBeNull();
      expect(await storedIdentity(a, alice.user.id)).toBe(identity);

      // Signing in again finds the same keys: the channel reads as before.
      await a.unroute(refused);
      await a.getByLabel('Email').fill(email);
      await a.getByLabel('Password', { exact: true }).fill(PASSWORD);
      await a.getByLabel('Password', { exact: true }).press('Enter');
      await identityReady(a);
      await selectWorkspace(a, names.workspace);
      await openChannel(a, names.channel);
      await keyReady(a);
      await messageRow(a, 'while the session lasts').waitFor(PATIENCE);
      expect(await storedIdentity(a, alice.user.id)).toBe(identity);
      // What was being sent when the session ended is still in the composer.
      expect(await messageInput(a).inputValue()).toBe(refused === SEND ? 'into a forgotten session' : '');

      // A deliberate Sign out afterwards is no ended session.
      await a.getByRole('button', { name: 'Sign out', exact: true }).click(PATIENCE);
      await a.getByRole('button', { name: 'Sign in', exact: true }).waitFor(PATIENCE);
      expect(await a.getByText(SESSION_ENDED).count()).toBe(0);
    },
    90_000,
  );
});
