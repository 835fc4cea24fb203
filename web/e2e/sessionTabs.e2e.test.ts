// Two tabs of one browser share one stored session: a tab follows the other's sign-out and
// sign-in at once, so it never sends as anyone but the person it shows.
import { describe, expect, it } from 'vitest';
import type { Message } from '../wire/records';
import { seedChannel } from '../testing/seed';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  identityReady,
  keyReady,
  messageInput,
  openChannel,
  selectWorkspace,
  signedInPage,
  uniqueName,
} from './support/messaging';

const product = useProduct();

const PASSWORD = 'correct horse battery';

const devicesOf = (email: string) => product.server.admin.findUser(email)!.devices.length;

describe('another tab of the same browser', () => {
  it('takes a tab with a channel open off its screen at once when another tab signs out and in as someone else', async () => {
    const [alice, bob, carol] = await Promise.all([
      product.register(uniqueEmail('alice'), 'Alice'),
      product.register(uniqueEmail('bob'), 'Bob'),
      product.register(uniqueEmail('carol'), 'Carol', PASSWORD),
    ]);
    const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
    const { channel } = await seedChannel(product.api, alice, names, [bob.user.email, carol.user.email]);
    const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
    for (const page of [a, b]) {
      await selectWorkspace(page, names.workspace);
      await openChannel(page, names.channel);
      await keyReady(page);
    }
    await messageInput(b).fill('words of Bob');

    // Bob's second tab signs out: the first one shows the sign-in screen.
    const second = await b.context().newPage();
    await second.goto('/');
    await identityReady(second);
    await second.getByRole('button', { name: 'Sign out' }).click(PATIENCE);
    await b.locator('form.card.auth').waitFor(PATIENCE);
    expect(await messageInput(b).count()).toBe(0);

    // Carol signs in there: the first tab starts afresh as Carol, with nothing of Bob's.
    await second.getByLabel('Email').fill(carol.user.email);
    await second.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await second.getByLabel('Password', { exact: true }).press('Enter');
    await identityReady(second);
    await identityReady(b);
    expect(await b.locator('header.topbar').textContent()).toContain('Carol');
    expect(await messageInput(b).count()).toBe(0);
    expect(await b.getByText('words of Bob').count()).toBe(0);

    const messages = await product.api<Message[]>(
      'GET',
      `/channels/${encodeURIComponent(channel.id)}/messages`,
      undefined,
      alice.token,
    );
    expect(messages.filter((m) => m.sender_id === carol.user.id)).toEqual([]);
    // The two tabs set up Carol's keys one after the other: one device.
    expect(devicesOf(carol.user.email)).toBe(1);
  }, 120_000);
});
