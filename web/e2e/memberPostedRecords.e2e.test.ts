// What a member can post by hand, with an account in the channel and the REST interface and
// nothing else: a copy of someone's stored message, and records naming epochs that do not exist.
// The readers' pages must neither show the copy as a second message of its sender nor ask the
// server for keys on the records' word, whatever a server stores.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct, type AuthResult, type Product } from './harness';
import {
  CANT_DECRYPT,
  PATIENCE,
  messageRow,
  openChannel,
  reloadSignedIn,
  selectWorkspace,
  send,
  twoMembersInChannel,
  type TwoMembers,
} from './support/messaging';
import type { Message } from '../wire/records';

const product = useProduct();

const id = encodeURIComponent;
const rows = (page: Page) => page.locator('.timeline .msg');
const textRows = (page: Page, text: string) => messageRow(page, text).count();

/** Mallory, a member of the two's channel with no page of her own. */
async function mallory(channel: TwoMembers): Promise<AuthResult> {
  const member = await product.register(uniqueEmail('mallory'), 'Mallory');
  await product.api(
    'POST',
    `/channels/${id(channel.channelId)}/members`,
    { email: member.user.email },
    channel.alice.token,
  );
  return member;
}

function post(as: AuthResult, channelId: string, envelope: unknown, counter: number): Promise<Message> {
  return product.api<Message>(
    'POST',
    `/channels/${id(channelId)}/messages`,
    { envelope, profile: 'STRONG', counter },
    as.token,
  );
}

/** A plain record whose text every page shows as it stands: a change of the list to wait for. */
const plainText = (text: string) => ({ sealed_b64: Buffer.from(text).toString('base64') });

/** Waits until the timeline holds a row of `text`, found through the search box (a long list draws only its top). */
async function findRow(page: Page, text: string): Promise<void> {
  const search = page.getByLabel('Search messages locally', { exact: true });
  await search.fill(text);
  await messageRow(page, text).waitFor(PATIENCE);
  await search.fill('');
}

/** The epochs whose keys the page asks the server for, as it asks. */
function epochKeyAsks(page: Page): number[] {
  const asked: number[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (request.method() === 'GET' && url.pathname.endsWith('/epoch-keys'))
      asked.push(Number(url.searchParams.get('epoch')));
  });
  return asked;
}

/**
 * Posts one record per epoch as `as`. The development server refuses epochs past the channel's
 * current one: it takes them while the channel's epoch is raised for the posts and set back after,
 * as a server that stores whatever it is sent would hold them.
 */
async function postEpochs(product: Product, as: AuthResult, channelId: string, epochs: number[]): Promise<void> {
  const record = (epoch: number) => ({
    v: 1,
    mode: 'group',
    profile: 'STRONG',
    sender: { user_id: as.user.id, device_id: 'no-such-device' },
    channel_id: channelId,
    epoch,
    counter: 0,
    aad_b64: '',
    content: { nonce_b64: '', ct_b64: '' },
    sender_sig_pub_b64: '',
    sig_b64: 'AA==',
  });
  const admin = product.server.admin;
  admin.updateChannel(channelId, { current_epoch: Math.max(...epochs) });
  try {
    for (const epoch of epochs) await post(as, channelId, record(epoch), 0);
  } finally {
    admin.updateChannel(channelId, { current_epoch: 1 });
  }
}

describe('records a member posts by hand', () => {
  it('shows a copy of someone’s message posted again, by another member or by its sender, as not verified', async () => {
    const channel = await twoMembersInChannel(product);
    const { a, b, alice, channelId } = channel;
    const m = await mallory(channel);
    await send(a, 'meet at noon');
    for (const page of [a, b]) await messageRow(page, 'meet at noon').waitFor(PATIENCE);

    // Mallory reads Alice's stored record and posts its envelope again, counter and all; the
    // server stores the same envelope twice from Alice's own session as well.
    const history = await product.api<Message[]>('GET', `/channels/${id(channelId)}/messages`, undefined, m.token);
    const original = history.find((record) => record.sender_id === alice.user.id)!;
    await post(m, channelId, original.envelope, original.counter);
    await post(alice, channelId, original.envelope, original.counter);

    for (const page of [a, b]) {
      await expect.poll(() => rows(page).count(), PATIENCE).toBe(3);
      await expect.poll(() => textRows(page, 'meet at noon'), PATIENCE).toBe(1);
      await expect.poll(() => textRows(page, CANT_DECRYPT), PATIENCE).toBe(2);
    }
    // Read from the history as well: the first record stored is the message.
    await reloadSignedIn(b);
    await selectWorkspace(b, channel.workspaceName);
    await openChannel(b, channel.channelName);
    await expect.poll(() => textRows(b, CANT_DECRYPT), PATIENCE).toBe(2);
    expect(await textRows(b, 'meet at noon')).toBe(1);
    expect(await rows(b).first().textContent()).toContain('meet at noon');
  }, 120_000);

  it('has a reader ask for no key of the epochs that records past the current one name, open or opened again', async () => {
    const channel = await twoMembersInChannel(product);
    const { b, channelId } = channel;
    const m = await mallory(channel);
    const asked = epochKeyAsks(b);
    const bogus = Array.from({ length: 200 }, (_, i) => 1000 + i);

    await postEpochs(product, m, channelId, bogus);
    // Every later record changes Bob's list again; each change once asked for all 200 epochs.
    for (let i = 0; i < 5; i++) await post(m, channelId, plainText(`after the records ${i}`), i);
    await findRow(b, 'after the records 4');
    expect(asked.filter((epoch) => epoch > 1)).toEqual([]);
    // Such a record shows as one that cannot be read, not as waiting for a key.
    expect(await textRows(b, CANT_DECRYPT)).toBeGreaterThan(0);

    await reloadSignedIn(b);
    await selectWorkspace(b, channel.workspaceName);
    await openChannel(b, channel.channelName);
    await post(m, channelId, plainText('after the reopening'), 5);
    await findRow(b, 'after the reopening');
    await findRow(b, 'after the records 4');
    expect(asked.filter((epoch) => epoch > 1)).toEqual([]);
  }, 120_000);
});
