// What the channel view says when the server fails a file, a reaction or a key copy, or sends a
// record it cannot read: each failure named for what it is, never silence or another failure's text.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import { dismissedAlerts } from './support/failures';
import {
  PATIENCE,
  WAITING_FOR_KEY,
  exactly,
  keyReady,
  mainColumn,
  messageRow,
  openChannel,
  selectWorkspace,
  send,
  twoMembersInChannel,
  type TwoMembers,
} from './support/messaging';

const product = useProduct();

const serverError = (message: string) => ({
  status: 500,
  contentType: 'application/json',
  body: JSON.stringify({ message }),
});

/** One failure: how the server (or the route before it) fails Bob, what he does, and what his page then shows. */
interface Failure {
  fail(page: Page): Promise<unknown>;
  act(channel: TwoMembers): Promise<void>;
  shows(page: Page, dialogs: string[]): Promise<void>;
}

const failures: Array<[string, Failure]> = [
  [
    'a download the server fails',
    {
      fail: (page) => page.route('**/api/v1/files/*', (route) => route.fulfill(serverError('storage is down'))),
      act: async ({ b }) => {
        await keyReady(b);
        await b.locator('.file-chip').click();
      },
      shows: async (_, dialogs) => {
        await expect.poll(() => dialogs, PATIENCE).toHaveLength(1);
        expect(dialogs[0]).toMatch(/^Download failed: /);
      },
    },
  ],
  [
    'an upload the server fails',
    {
      fail: (page) =>
        page.route('**/api/v1/channels/*/files', (route) =>
          route.request().method() === 'POST' ? route.fulfill(serverError('storage is full')) : route.fallback(),
        ),
      act: async ({ b }) => {
        await keyReady(b);
        await b.locator('.composer input[type="file"]').setInputFiles({
          name: 'notes.txt',
          mimeType: 'text/plain',
          buffer: Buffer.from('meeting notes'),
        });
      },
      shows: (_, dialogs) => expect.poll(() => dialogs, PATIENCE).toEqual(['Upload failed: storage is full']),
    },
  ],
  [
    'a reaction the server fails',
    {
      fail: (page) =>
        page.route('**/api/v1/messages/*/reactions', (route) => route.fulfill(serverError('reactions are down'))),
      act: async ({ b }) => {
        await messageRow(b, 'react to me').waitFor(PATIENCE);
        await messageRow(b, 'react to me').getByRole('button', { name: 'React' }).click();
      },
      shows: (_, dialogs) => expect.poll(() => dialogs, PATIENCE).toEqual(['Reaction failed: reactions are down']),
    },
  ],
  [
    'a key copy this device cannot open',
    {
      // The copy for Bob's device comes back altered in transit: its seal no longer opens.
      fail: (page) =>
        page.route('**/api/v1/channels/*/epoch-keys?*', async (route) => {
          const response = await route.fetch();
          const copies = (await response.json()) as Array<{ wrapped_b64: string }>;
          const damaged = copies.map((copy) => ({
            ...copy,
            wrapped_b64: (copy.wrapped_b64[0] === 'A' ? 'B' : 'A') + copy.wrapped_b64.slice(1),
          }));
          await route.fulfill({ response, json: damaged });
        }),
      act: async () => {},
      shows: async (page) => {
        await mainColumn(page)
          .getByText(exactly("Group key error: this device's copy of the group key cannot be opened"))
          .waitFor(PATIENCE);
        expect(await mainColumn(page).getByText(WAITING_FOR_KEY).count()).toBe(0);
      },
    },
  ],
  [
    'a live message whose time cannot be read',
    {
      fail: (page) =>
        page.routeWebSocket(/\/api\/v1\/ws\b/, (ws) => {
          const server = ws.connectToServer();
          server.onMessage((data) => {
            const frame = JSON.parse(String(data));
            if (frame.type === 'message') frame.message.created_at = 'not a time';
            ws.send(JSON.stringify(frame));
          });
        }),
      act: async ({ a, b }) => {
        await keyReady(b);
        await send(a, 'sent at no readable time');
      },
      shows: async (page) => {
        const row = messageRow(page, 'sent at no readable time');
        await row.waitFor(PATIENCE);
        expect(await row.locator('.msg-meta > span').first().textContent()).toBe('');
        expect(await mainColumn(page).innerText()).not.toContain('Invalid Date');
      },
    },
  ],
];

describe('a failure in the channel view', () => {
  it.each(failures)('%s says what failed', async (_, failure) => {
    const channel = await twoMembersInChannel(product, { bobOpens: false });
    const { a, b, workspaceName, channelName } = channel;
    // Alice leaves a message and a file in the channel; Bob has not opened it yet.
    await send(a, 'react to me');
    await a
      .locator('.composer input[type="file"]')
      .setInputFiles({ name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('the plan') });
    await a.locator('.file-chip').waitFor(PATIENCE);

    const dialogs = dismissedAlerts(b);
    await failure.fail(b);
    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    await failure.act(channel);
    await failure.shows(b, dialogs);
  });
});
