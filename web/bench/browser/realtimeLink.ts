// What the realtime link costs and how it fares when the network treats it badly, in the real
// browser against the development server (its own process, default settings: a ping every 20 s).
//
//   cd web && npx vite build && node --import tsx bench/browser/realtimeLink.ts [--dist=DIR] [--messages=2000]
//
// A channel of 2,000 signed group messages (or --messages), posted over REST by a sender whose
// keys live in this process. Figures:
//   - frozen link: a reader's page reaches the server through a pass-through that, once the page
//     heard a periodic frame on its link, freezes that link (no byte either way, no FIN, no RST);
//     the sender posts one message; the time until the reader's page shows it (given up after
//     180 s). Anchor: the same message path on a live link (post until shown).
//   - link that opens and drops at once: the pass-through cuts each realtime upgrade right after
//     the page got it; the ticket requests and history loads of the page in 120 s, and the bytes
//     of the history loads. Anchor: the bytes of one history load.
//   - connections that die without a word, each with the page's default deadlines: how long until
//     the sender's message shows on the reader's page, and until a send of the reader's says it
//     failed. A link frozen as it opened (an earlier one heard the periodic frames); every
//     connection of the page frozen, with one idle keep-alive connection left by the reader's own
//     send, so the link's ticket or the next send goes onto it; connections accepted and never
//     answered for 90 s (time counted from the end of that stretch); the platform offline.
//   - lockstep: 8 pages showing the channel, every link cut by the server at once; the spread
//     between the first and the last page's first ticket request after the cut.
// Figures only; nothing here passes or fails.
import type { Browser, Dialog, Page } from 'playwright-core';
import { WEB_DIST, launchChromium } from '../../testing/chromium';
import { SenderChain, restClient, seedChannel, seedMember, shareEpochSecret } from '../../testing/seed';
import { startPassThrough, type PassThrough } from '../../testing/passThrough';
import { channelButton, signedInPage } from './benchPage';
import { loadAverage, printFigures, type Figure } from './figures';
import { startServerProcess } from './serverProcess';

const arg = (name: string) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const DIST = arg('dist') ?? WEB_DIST;
const MESSAGES = Number(arg('messages') ?? 2000);
const PAGES = 8;
const FLAP_MS = 120_000;
const FROZEN_GIVE_UP_MS = 180_000;
const STALL_MS = 90_000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Waits until the timeline holds a row showing `text`; the timeline draws only the rows in view,
 * so it is kept scrolled to its end, where new messages go.
 */
async function shown(page: Page, text: string, timeoutMs: number): Promise<void> {
  const row = page.locator('.timeline .msg .msg-body').filter({ hasText: new RegExp(`^\\s*${text}\\s*$`) });
  const until = performance.now() + timeoutMs;
  for (;;) {
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('.timeline, .timeline *')) {
        if (el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
      }
    });
    if ((await row.count()) > 0) return;
    if (performance.now() > until) throw new Error(`"${text}" was not shown in ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** The server cuts every open realtime link at once, as a restart would. */
async function cutEveryLink(url: string): Promise<void> {
  const answer = await fetch(`${url}/__admin/realtime-links/drop`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: '{}',
  });
  if (!answer.ok) throw new Error(`cutting the links was answered ${answer.status}`);
}

/** Printed as soon as it is measured too, so a later failure keeps it. */
function measured(figure: Figure): Figure {
  console.log(
    `  ${figure.name}: ${figure.value}${figure.anchor ? ` (${figure.anchor.name}: ${figure.anchor.value})` : ''}`,
  );
  return figure;
}

async function main(): Promise<void> {
  const server = await startServerProcess(DIST);
  const rest = restClient(server.url);
  const browser = await launchChromium();
  const proxy = await startPassThrough(server.url);
  try {
    const stamp = Date.now().toString(36);
    const sender = await seedMember(rest, `sender.${stamp}@velmio.test`, 'Sender');
    const reader = await rest<{ token: string }>('POST', '/auth/register', {
      email: `reader.${stamp}@velmio.test`,
      display_name: 'Reader',
      password: 'bench reader password',
    });
    const names = { workspace: `links-${stamp}`, channel: `busy-${stamp}` };
    const { channel } = await seedChannel(rest, sender, names, [`reader.${stamp}@velmio.test`]);

    // The reader's device through the pass-through exists before the key is shared.
    const { page } = await signedInPage(browser, proxy.url, reader.token, []);
    const { secret } = await shareEpochSecret(rest, sender, channel.id, channel.current_epoch);
    const chain = new SenderChain(sender, channel.id, channel.current_epoch, secret);
    for (let i = 0; i < MESSAGES; i++) await chain.post(rest, `message ${i}`);
    await (await channelButton(page, names)).click();
    await shown(page, `message ${MESSAGES - 1}`, 120_000);
    const figures: Figure[] = [];

    // A live link, for the anchor: post until shown.
    let started = performance.now();
    await chain.post(rest, 'on a live link');
    await shown(page, 'on a live link', 60_000);
    const live = performance.now() - started;

    // The page has heard that the server sends periodic frames (every 20 s) before its link freezes.
    while (proxy.pings === 0) await new Promise((resolve) => setTimeout(resolve, 100));
    proxy.freezeLinks();
    started = performance.now();
    await chain.post(rest, 'on a frozen link');
    const frozen = await shown(page, 'on a frozen link', FROZEN_GIVE_UP_MS)
      .then(() => performance.now() - started)
      .catch(() => NaN);
    figures.push(
      measured({
        name: `frozen link until the message shows (NaN: not in ${FROZEN_GIVE_UP_MS / 1000} s)`,
        value: frozen,
        unit: 'ms',
        anchor: { name: 'live link', value: live },
        goal: { atMost: 90_000 },
      }),
    );

    for (const figure of await deadConnections(page, proxy, (text) => chain.post(rest, text))) figures.push(figure);

    // A link that opens and drops at once, for two minutes.
    let tickets = 0;
    let loads = 0;
    let loadBytes = 0;
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (path === '/api/v1/ws-ticket') tickets += 1;
    });
    page.on('response', (response) => {
      const path = new URL(response.url()).pathname;
      if (response.request().method() !== 'GET' || path !== `/api/v1/channels/${channel.id}/messages`) return;
      loads += 1;
      void response.body().then(
        (body) => (loadBytes += body.length),
        () => undefined,
      );
    });
    proxy.dropUpgrades(true);
    // The page's end of a frozen link closes too, so a page that never noticed it starts over.
    proxy.refuse(true);
    proxy.refuse(false);
    await cutEveryLink(server.url);
    await new Promise((resolve) => setTimeout(resolve, FLAP_MS));
    proxy.dropUpgrades(false);
    const oneLoad = loads ? loadBytes / loads : NaN;
    for (const figure of [
      { name: 'opens and drops: ticket requests in 120 s', value: tickets, unit: 'count', goal: { atMost: 25 } },
      { name: 'opens and drops: history loads in 120 s', value: loads, unit: 'count', goal: { atMost: 12 } },
      {
        name: 'opens and drops: history bytes in 120 s',
        value: loadBytes / 2 ** 20,
        unit: 'MiB',
        anchor: { name: 'one history load', value: oneLoad / 2 ** 20 },
      },
    ] satisfies Figure[])
      figures.push(measured(figure));
    figures.push(measured(await lockstep(browser, server.url, reader.token, names)));

    printFigures(`realtime link (${DIST}, ${MESSAGES} messages, load ${loadAverage()})`, figures);
  } finally {
    await proxy.close();
    await browser.close();
    server.close();
  }
}

/** The milliseconds until `until` is done, or NaN when it fails. */
async function timed(until: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  return until().then(
    () => performance.now() - started,
    () => NaN,
  );
}

/** Sends `text` from the reader's page and waits until its composer empties (the server took it). */
async function sendFromPage(page: Page, text: string): Promise<void> {
  const input = page.getByLabel('Message text', { exact: true });
  await input.fill(text);
  await input.press('Enter');
  while ((await input.inputValue()) !== '') await sleep(50);
}

/** The next alert of the page (dismissed), within `timeoutMs`. */
async function nextAlert(page: Page, timeoutMs: number): Promise<string> {
  const dialog: Dialog = await page.waitForEvent('dialog', { timeout: timeoutMs });
  const message = dialog.message();
  await dialog.dismiss();
  return message;
}

/**
 * The reader's page left with one idle keep-alive connection (its own message just sent over it),
 * then every connection of the page frozen.
 */
async function frozenWithOneIdleConnection(page: Page, proxy: PassThrough, text: string): Promise<void> {
  while (proxy.requestConnections > 0) await sleep(100);
  await sendFromPage(page, text);
  proxy.freezeAll();
}

/** The scenarios of connections that die without a word, each from a live link. */
async function deadConnections(page: Page, proxy: PassThrough, post: (text: string) => Promise<unknown>) {
  const figures: Figure[] = [];
  const seen = (name: string, value: number) =>
    figures.push(measured({ name: `${name} (NaN: not in ${FROZEN_GIVE_UP_MS / 1000} s)`, value, unit: 'ms' }));
  // Each scenario starts from a live link: a message posted now shows.
  const live = async (text: string) => {
    await post(text);
    await shown(page, text, FROZEN_GIVE_UP_MS);
  };
  // The sender posts `text`: how long until the reader's page shows it.
  const untilShown = async (name: string, text: string) => {
    await post(text);
    seen(name, await timed(() => shown(page, text, FROZEN_GIVE_UP_MS)));
  };

  await live('live before the link froze as it opened');
  // The reopened link's catch-up goes over a connection of its own: posted before it is done,
  // the message would come that way, and the frozen link would not be measured at all.
  let catchUps = 0;
  page.on('requestfinished', (request) => {
    if (request.method() === 'GET' && /^\/api\/v1\/channels\/[^/]+\/messages$/.test(new URL(request.url()).pathname))
      catchUps += 1;
  });
  proxy.freezeNextLinkAtOpen();
  proxy.refuse(true);
  proxy.refuse(false);
  while (proxy.frozenAtOpen === 0 || catchUps === 0) await sleep(100);
  await untilShown('link frozen as it opened: until the message shows', 'to a link frozen as it opened');

  await live('live before a ticket on a frozen connection');
  await frozenWithOneIdleConnection(page, proxy, 'the reader leaves one idle connection');
  await untilShown(
    'ticket on a frozen keep-alive connection: until the message shows',
    'while every connection was frozen',
  );

  await live('live before a send on a frozen connection');
  await frozenWithOneIdleConnection(page, proxy, 'the reader leaves one more idle connection');
  await post('while the reader’s send hung');
  const input = page.getByLabel('Message text', { exact: true });
  await input.fill('sent on a frozen connection');
  const message = timed(() => shown(page, 'while the reader’s send hung', FROZEN_GIVE_UP_MS));
  const failed = timed(async () => {
    await input.press('Enter');
    console.log(`  (the send said: ${await nextAlert(page, FROZEN_GIVE_UP_MS)})`);
  });
  seen('send on a frozen keep-alive connection: until it says it failed', await failed);
  seen('send on a frozen keep-alive connection: until the other’s message shows', await message);
  await input.fill('');

  await live('live before the server hung');
  proxy.stall(true);
  await post('while the server hung');
  await sleep(STALL_MS);
  proxy.stall(false);
  seen(
    `connections unanswered for ${STALL_MS / 1000} s: from its end until the message shows`,
    await timed(() => shown(page, 'while the server hung', FROZEN_GIVE_UP_MS)),
  );

  await live('live before going offline');
  const line = page.getByText('You are offline.', { exact: false });
  seen(
    'offline: until the page says so',
    await timed(async () => {
      await page.context().setOffline(true);
      await line.waitFor({ timeout: FROZEN_GIVE_UP_MS });
    }),
  );
  await input.fill('typed while offline');
  seen(
    'offline: until a send says it failed',
    await timed(async () => {
      await input.press('Enter');
      console.log(`  (the send said: ${await nextAlert(page, FROZEN_GIVE_UP_MS)})`);
    }),
  );
  await input.fill('');
  await post('while the reader was offline');
  await page.context().setOffline(false);
  seen(
    'offline: from back online until the message shows',
    await timed(() => shown(page, 'while the reader was offline', FROZEN_GIVE_UP_MS)),
  );
  return figures;
}

/** The spread of the first ticket requests of `PAGES` pages after every link was cut at once. */
async function lockstep(
  browser: Browser,
  url: string,
  token: string,
  names: { workspace: string; channel: string },
): Promise<Figure> {
  const pages = await Promise.all(
    Array.from({ length: PAGES }, () => signedInPage(browser, url, token, []).then(({ page }) => page)),
  );
  const linked: Array<Promise<void>> = [];
  for (const page of pages) {
    linked.push(
      page.waitForEvent('websocket', { timeout: 120_000 }).then(
        () => undefined,
        () => undefined,
      ),
    );
    await (await channelButton(page, names)).click();
  }
  await Promise.all(linked);
  // Every page's link has opened by now; let their first answers settle.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  const firstTries: number[] = [];
  for (const page of pages) {
    const first = page
      .waitForRequest((request) => new URL(request.url()).pathname === '/api/v1/ws-ticket', { timeout: 120_000 })
      .then(() => firstTries.push(performance.now()));
    void first.catch(() => undefined);
  }
  const cut = performance.now();
  await cutEveryLink(url);
  while (firstTries.length < PAGES && performance.now() - cut < 120_000) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const spread = Math.max(...firstTries) - Math.min(...firstTries);
  for (const page of pages) await page.context().close();
  return { name: `${PAGES} pages: spread of their first tries after one cut`, value: spread, unit: 'ms' };
}

await main();
