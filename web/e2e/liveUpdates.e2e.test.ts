// The channel's realtime link after the server or the network cut it: the view says that live
// updates stopped, opens the link again with a fresh ticket, catches up what it missed, and after a
// few failed tries offers a Reconnect button.
import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { useProduct } from './harness';
import {
  PATIENCE,
  RECONNECTING,
  exactly,
  mainColumn,
  messageRow,
  send,
  twoMembersInChannel,
} from './support/messaging';

const product = useProduct();

const STOPPED = 'Live updates stopped.';
const TICKET = '**/api/v1/ws-ticket';
// The link gives up after its tries, the last some 16 s after the one before: long enough to wait for.
const GIVING_UP = { timeout: 120_000, interval: 100 };

const notice = (page: Page, text: string) => mainColumn(page).getByText(exactly(text));

/** Holds every ticket request of the page until `release`: its link stays down meanwhile. */
async function holdTickets(page: Page): Promise<{ release: () => void }> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(TICKET, async (route: Route) => {
    await released;
    await route.continue();
  });
  return { release };
}

describe('a cut realtime link', () => {
  it('says so, opens again with a fresh ticket and shows what was sent meanwhile once, its own message too', async () => {
    const { a, b } = await twoMembersInChannel(product);
    await send(a, 'before the cut');
    await messageRow(b, 'before the cut').waitFor(PATIENCE);

    const tickets = await holdTickets(b);
    expect(product.server.admin.dropRealtimeLinks()).toBe(2);
    await notice(b, RECONNECTING).waitFor(PATIENCE);

    // Sent while Bob's link is down: the server stores both, and neither reaches him live.
    await send(a, 'sent while bob was cut off');
    await messageRow(a, 'sent while bob was cut off').waitFor(PATIENCE);
    await send(b, 'bob wrote while cut off');
    await messageRow(a, 'bob wrote while cut off').waitFor(PATIENCE);

    tickets.release();
    await notice(b, RECONNECTING).waitFor({ ...PATIENCE, state: 'detached' });
    await messageRow(b, 'sent while bob was cut off').waitFor(PATIENCE);
    await messageRow(b, 'bob wrote while cut off').waitFor(PATIENCE);

    // The link is live again.
    await send(a, 'after the link came back');
    await messageRow(b, 'after the link came back').waitFor(PATIENCE);
    const texts = [
      'before the cut',
      'sent while bob was cut off',
      'bob wrote while cut off',
      'after the link came back',
    ];
    for (const page of [a, b]) {
      expect(await page.locator('.timeline .msg .msg-body').allTextContents()).toEqual(texts);
    }
  });

  it('gives up after a few tries with a Reconnect button, which opens the link again and catches up', async () => {
    const { a, b } = await twoMembersInChannel(product);
    let refused = 0;
    await b.route(TICKET, (route) => {
      refused += 1;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"message":"try later"}' });
    });
    product.server.admin.dropRealtimeLinks();
    await notice(b, RECONNECTING).waitFor(PATIENCE);

    const reconnect = mainColumn(b).getByRole('button', { name: 'Reconnect', exact: true });
    await reconnect.waitFor(GIVING_UP);
    await notice(b, STOPPED).waitFor(PATIENCE);
    // Bounded: one ticket per try, and no more once it gave up.
    expect(refused).toBe(5);

    await send(a, 'while bob had given up');
    await b.unroute(TICKET);
    await reconnect.click();
    await reconnect.waitFor({ ...PATIENCE, state: 'detached' });
    await notice(b, STOPPED).waitFor({ ...PATIENCE, state: 'detached' });
    await messageRow(b, 'while bob had given up').waitFor(PATIENCE);
    await send(a, 'live once more');
    await messageRow(b, 'live once more').waitFor(PATIENCE);
  });
});
