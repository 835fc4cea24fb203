import { describe, expect, it } from 'vitest';
import type { Page, WebSocketRoute } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  keyReady,
  messageRow,
  openChannel,
  selectWorkspace,
  send,
  signedInPage,
  uniqueName,
} from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

/**
 * Holds every frame the server sends on the page's realtime links while frozen, as a link that
 * died without closing does; the page's own frames still pass and nothing closes. `thaw` hands
 * the held frames on.
 */
async function freezableLinks(page: Page) {
  let frozen = false;
  const held: Array<() => void> = [];
  await page.routeWebSocket(/\/api\/v1\/ws\?/, (ws: WebSocketRoute) => {
    const server = ws.connectToServer();
    server.onMessage((frame) => {
      // A link the page has left since takes no more frames.
      if (frozen)
        held.push(() => {
          try {
            ws.send(frame);
          } catch {
            // closed meanwhile
          }
        });
      else ws.send(frame);
    });
  });
  return {
    freeze: () => {
      frozen = true;
    },
    heldFrames: () => held.length,
    thaw: () => {
      frozen = false;
      for (const send of held.splice(0)) send();
    },
  };
}

const rows = (page: Page, text: string) => messageRow(page, text).count();

describe('a sent message', () => {
  it.each([
    ['answers with the stored record', false],
    ['answers without the record, as an older server does', true],
  ])(
    'shows at once on the sender’s page while its link is frozen, and once after the link brings it: the post %s',
    async (_, stripAnswer) => {
      const [alice, bob] = await Promise.all([
        product.register(uniqueEmail('alice'), 'Alice'),
        product.register(uniqueEmail('bob'), 'Bob'),
      ]);
      const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
      const { channel } = await seedChannel(product.api, alice, names, [bob.user.email]);
      const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
      const links = await freezableLinks(a);
      if (stripAnswer) {
        await a.route(`**/api/v1/channels/${encodeURIComponent(channel.id)}/messages`, async (route) => {
          if (route.request().method() !== 'POST') return route.fallback();
          const answer = await route.fetch();
          await route.fulfill({ response: answer, json: {} });
        });
      }
      for (const page of [a, b]) {
        await selectWorkspace(page, names.workspace);
        await openChannel(page, names.channel);
        await keyReady(page);
      }
      await send(a, 'before the freeze');
      await messageRow(b, 'before the freeze').waitFor(PATIENCE);
      await messageRow(a, 'before the freeze').waitFor(PATIENCE);

      links.freeze();
      await send(a, 'sent into a frozen link');
      // Bob's page hears it over its own link; Alice's page shows it without its link.
      await messageRow(b, 'sent into a frozen link').waitFor(PATIENCE);
      await messageRow(a, 'sent into a frozen link').waitFor(PATIENCE);
      expect(await rows(a, 'sent into a frozen link')).toBe(1);

      // The link's copy of it comes late: the message still shows once.
      await expect.poll(() => links.heldFrames(), PATIENCE).toBeGreaterThan(0);
      links.thaw();
      // Bob's next message comes over the same link after the held frames, so once it shows they are in.
      await send(b, 'after the thaw');
      await messageRow(a, 'after the thaw').waitFor(PATIENCE);
      for (const text of ['before the freeze', 'sent into a frozen link', 'after the thaw']) {
        expect(await rows(a, text)).toBe(1);
      }
    },
    90_000,
  );
});
