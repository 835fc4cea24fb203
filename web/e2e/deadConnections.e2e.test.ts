// Requests and the realtime link on connections that die without a word. A pass-through in front
// of the server freezes every connection of Bob's page (no data, no FIN, no RST, as a NAT or proxy
// that forgot them, while new connections pass), or accepts his connections and never answers. A
// request or a try of the link that gets no answer is given up at its deadline, which also makes
// the browser drop the connection, and the next one goes over a fresh connection: the screen never
// hangs. A link frozen right after it opened is noticed as soon as one frozen later.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  keyReady,
  messageInput,
  messageRow,
  openChannel,
  selectWorkspace,
  send,
  signedInPage,
  uniqueName,
} from './support/messaging';
import { dismissedAlerts } from './support/failures';
import { usePassThrough } from './support/passThroughPage';
import { seedChannel } from '../testing/seed';
import type { PassThrough } from '../testing/passThrough';

// Pings every second, so a page that is told to expect them within a few seconds hears them.
const product = useProduct({ realtimePingMs: 1000 });
const { start, signedInPage: pageThrough, bobBehind } = usePassThrough(product);

// Short deadlines, so that a test waits for them without waiting long.
const requests = { answerMs: 1500, uploadStallMs: 3000 };
const TICKET = 'POST /api/v1/ws-ticket';
// Several tries of the link, each given up at its deadline, with waits between.
const SEVERAL_TRIES = { timeout: 60_000, interval: 100 };
// The server closes a used connection after 5 s idle; the browser, one it opened and never used
// (for requests that found another), only after 10 to 20 s.
const IDLE_CONNECTIONS_CLOSED = { timeout: 60_000, interval: 100 };

/**
 * Bob's page left with one idle keep-alive connection (that of his message just sent), then every
 * connection of his page frozen: his next request goes onto it.
 */
async function frozenWithOneIdleConnection(b: Page, proxy: PassThrough): Promise<void> {
  // None is left but the link's.
  await expect.poll(() => proxy.requestConnections, IDLE_CONNECTIONS_CLOSED).toBe(0);
  await send(b, 'over a live connection');
  expect(proxy.freezeAll()).toBe(2);
}

describe('every connection of a page frozen', () => {
  it('a send on a frozen keep-alive connection says it was not sent, keeps the text and frees Send; again, it goes through', async () => {
    // The link is found dead by its own message not coming back; its periodic bound stays a minute.
    const { a, b, proxy, channelId } = await bobBehind({ requests, link: { echoMs: 1500, watchMs: 200 } });
    const said = dismissedAlerts(b);
    await frozenWithOneIdleConnection(b, proxy);

    await messageInput(b).fill('written to a frozen connection');
    await messageInput(b).press('Enter');
    await expect.poll(() => said, PATIENCE).toEqual(['Send failed: the server did not answer in time']);
    expect(await messageInput(b).inputValue()).toBe('written to a frozen connection');
    await b.getByRole('button', { name: 'Send', exact: true }).and(b.locator(':enabled')).waitFor(PATIENCE);
    // The post went onto the frozen connection, and giving it up made the browser let go of it.
    await expect
      .poll(() => proxy.unanswered, PATIENCE)
      .toEqual([{ request: `POST /api/v1/channels/${channelId}/messages`, pageLetGo: true }]);

    await messageInput(b).press('Enter');
    await expect.poll(() => messageInput(b).inputValue(), PATIENCE).toBe('');
    await messageRow(a, 'written to a frozen connection').waitFor(PATIENCE);
    expect(proxy.unanswered).toHaveLength(1);
    // Bob's link, frozen too, is open again: Alice's answer reaches him.
    await send(a, 'alice answers');
    await messageRow(b, 'alice answers').waitFor(PATIENCE);
    expect(await messageRow(b, 'written to a frozen connection').count()).toBe(1);
  });

  it('a ticket on a frozen keep-alive connection is given up, and the next try over a fresh one catches up', async () => {
    const { a, b, proxy } = await bobBehind({
      requests,
      link: { periodicSilenceMs: 3000, watchMs: 200, firstWaitMs: 100, tryMs: 3000 },
    });
    await expect.poll(() => proxy.pings, PATIENCE).toBeGreaterThan(0);
    await frozenWithOneIdleConnection(b, proxy);
    await send(a, 'sent while bob’s connections were frozen');
    await messageRow(b, 'sent while bob’s connections were frozen').waitFor(PATIENCE);
    expect(proxy.unanswered).toEqual([{ request: TICKET, pageLetGo: true }]);
    await send(a, 'live again');
    await messageRow(b, 'live again').waitFor(PATIENCE);
  });
});

describe('connections accepted and never answered', () => {
  it('gives up each try of the link in turn, and is live once the server answers again', async () => {
    const { a, b, proxy } = await bobBehind({
      requests,
      link: { periodicSilenceMs: 3000, watchMs: 200, firstWaitMs: 200, quickTries: 3, cappedWaitMs: 3000, tryMs: 3000 },
    });
    await expect.poll(() => proxy.pings, PATIENCE).toBeGreaterThan(0);
    proxy.stall(true);
    await send(a, 'sent while bob’s server hung');
    // Each try's ticket went unanswered, and was given up for the next.
    await expect
      .poll(() => proxy.unanswered.filter(({ request }) => request === TICKET).length, SEVERAL_TRIES)
      .toBeGreaterThanOrEqual(3);
    proxy.stall(false);
    await messageRow(b, 'sent while bob’s server hung').waitFor(PATIENCE);
    await send(a, 'answering again');
    await messageRow(b, 'answering again').waitFor(PATIENCE);
  });
});

describe('a link frozen right after it opened', () => {
  it('is noticed by the periodic frames an earlier link of the page heard', async () => {
    const [alice, bob] = await Promise.all([
      product.register(uniqueEmail('alice'), 'Alice'),
      product.register(uniqueEmail('bob'), 'Bob'),
    ]);
    const first = { workspace: uniqueName('team'), channel: uniqueName('first') };
    const second = { workspace: uniqueName('team'), channel: uniqueName('second') };
    for (const names of [first, second]) await seedChannel(product.api, alice, names, [bob.user.email]);
    const proxy = await start();
    const [a, b] = await Promise.all([
      signedInPage(product, alice),
      pageThrough(proxy, bob, { link: { periodicSilenceMs: 3000, watchMs: 200 } }),
    ]);
    // Alice opens both channels, which makes their keys.
    for (const names of [first, second]) {
      await selectWorkspace(a, names.workspace);
      await openChannel(a, names.channel);
      await keyReady(a);
    }
    await selectWorkspace(b, first.workspace);
    await openChannel(b, first.channel);
    await keyReady(b);
    await expect.poll(() => proxy.pings, PATIENCE).toBeGreaterThan(0);

    proxy.freezeNextLinkAtOpen();
    await selectWorkspace(b, second.workspace);
    await openChannel(b, second.channel);
    await keyReady(b);
    await expect.poll(() => proxy.frozenAtOpen, PATIENCE).toBe(1);
    await send(a, 'sent to a link frozen as it opened');
    await messageRow(b, 'sent to a link frozen as it opened').waitFor(PATIENCE);
  });
});
