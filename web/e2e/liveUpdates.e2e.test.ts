// The channel's realtime link after the server or the network cut it: the view says that live
// updates stopped, opens the link again with a fresh ticket, catches up what it missed, and after a
// few failed tries offers a Reconnect button while it keeps trying now and then. A link that dies
// without closing, or that opens and drops at once, is played by a pass-through in front of the
// server for one person's page.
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
import { usePassThrough } from './support/passThroughPage';
import type { TestTimings } from '../testing/timings';

// Pings every second, so a page that is told to expect them within a few seconds hears them.
const product = useProduct({ realtimePingMs: 1000 });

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
    // Bounded: one ticket per try; the next comes only after the capped wait.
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

describe('a link the network treats badly', () => {
  const { bobBehind: behind } = usePassThrough(product);
  const bobBehind = (link: TestTimings['link']) => behind({ link });

  it('notices a frozen link by the periodic frames that stopped, and shows what was sent meanwhile', async () => {
    const { a, b, proxy } = await bobBehind({ periodicSilenceMs: 3000, watchMs: 200 });
    // Bob's page has heard that this server sends periodic frames.
    await expect.poll(() => proxy.pings, PATIENCE).toBeGreaterThan(0);
    expect(proxy.freezeLinks()).toBe(1);
    await send(a, 'sent while bob’s link was frozen');
    await messageRow(b, 'sent while bob’s link was frozen').waitFor(PATIENCE);
    await send(a, 'live again');
    await messageRow(b, 'live again').waitFor(PATIENCE);
  });

  it('notices a frozen link when its own message does not come back, and catches up at once', async () => {
    // The periodic bound stays a minute: only the missing echo can tell.
    const { a, b, proxy } = await bobBehind({ echoMs: 1500, watchMs: 200 });
    expect(proxy.freezeLinks()).toBe(1);
    await send(a, 'alice wrote to a frozen link');
    await send(b, 'bob wrote on a frozen link');
    await messageRow(b, 'alice wrote to a frozen link').waitFor(PATIENCE);
    await messageRow(a, 'bob wrote on a frozen link').waitFor(PATIENCE);
    await send(a, 'and live again');
    await messageRow(b, 'and live again').waitFor(PATIENCE);
  });

  it('counts a link that opens and drops at once as a failure, then keeps trying at the capped interval', async () => {
    const quickTries = 4;
    const { a, b, proxy, channelId } = await bobBehind({
      firstWaitMs: 100,
      quickTries,
      cappedWaitMs: 10_000,
      watchMs: 200,
    });
    let historyLoads = 0;
    b.on('request', (request) => {
      if (request.method() === 'GET' && new URL(request.url()).pathname === `/api/v1/channels/${channelId}/messages`)
        historyLoads += 1;
    });
    proxy.dropUpgrades(true);
    const before = proxy.upgrades;
    product.server.admin.dropRealtimeLinks();
    await notice(b, STOPPED).waitFor(GIVING_UP);
    // One try after each wait of the quick ones, each opening and dropping at once: the next try
    // comes only after the capped wait, at least 5 s away.
    const tried = proxy.upgrades - before;
    expect(tried).toBe(quickTries);
    // At most one catch-up per opening.
    expect(historyLoads).toBeLessThanOrEqual(tried);

    await send(a, 'while bob’s link kept dropping');
    proxy.dropUpgrades(false);
    // No one clicks: a try at the capped interval brings the link back.
    await notice(b, STOPPED).waitFor({ ...GIVING_UP, state: 'detached' });
    await messageRow(b, 'while bob’s link kept dropping').waitFor(PATIENCE);
    await send(a, 'back for good');
    await messageRow(b, 'back for good').waitFor(PATIENCE);
  });

  it.each([
    [
      'the network comes back',
      (b: Page) =>
        b
          .context()
          .setOffline(true)
          .then(() => b.context().setOffline(false)),
    ],
    ['the page is shown again', (b: Page) => b.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))],
  ])('tries at once when %s, long before its capped wait', async (_, wake) => {
    // The capped wait stays at least half a minute, past the patience of the waits below.
    const { a, b, proxy } = await bobBehind({ firstWaitMs: 100, quickTries: 2, watchMs: 200 });
    proxy.refuse(true);
    await notice(b, STOPPED).waitFor(GIVING_UP);
    await send(a, 'while bob’s server was away');
    proxy.refuse(false);
    await wake(b);
    await notice(b, STOPPED).waitFor({ ...PATIENCE, state: 'detached' });
    await messageRow(b, 'while bob’s server was away').waitFor(PATIENCE);
  });
});
