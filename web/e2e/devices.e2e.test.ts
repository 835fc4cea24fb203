import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  PATIENCE,
  WAITING_FOR_KEY,
  keyReady,
  mainColumn,
  messageInput,
  messageRow,
  openChannel,
  reloadSignedIn,
  selectWorkspace,
  send,
  signedInPage,
  twoMembersInChannel,
} from './support/messaging';

const product = useProduct();

/** The epoch-key posts a page has had answered. */
function epochKeyPosts(page: Page): string[] {
  const posts: string[] = [];
  page.on('requestfinished', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname.endsWith('/epoch-keys'))
      posts.push(request.url());
  });
  return posts;
}

describe('a second device', () => {
  it('waits for the key until a creator’s device opens the channel, then reads the whole history and writes', async () => {
    const { alice, bob, a, b, workspaceName, channelName } = await twoMembersInChannel(product);
    await send(a, 'before the new devices');
    await send(b, 'bob was here first');
    await messageRow(a, 'bob was here first').waitFor(PATIENCE);

    // Alice and Bob each sign in on another device; neither device holds the key, so both wait,
    // Alice's as well although she created the channel.
    const [a2, b2] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
    for (const page of [a2, b2]) {
      await selectWorkspace(page, workspaceName);
      await openChannel(page, channelName);
      await mainColumn(page).getByText(WAITING_FOR_KEY, { exact: true }).waitFor(PATIENCE);
      expect(await messageInput(page).isDisabled()).toBe(true);
    }
    // Alice's new device made no key of its own: her first device and Bob still read each other.
    await send(b, 'still one key');
    await messageRow(a, 'still one key').waitFor(PATIENCE);

    // Alice opens the channel again on her first device, which wraps the key for both new devices.
    const posts = epochKeyPosts(a);
    await reloadSignedIn(a);
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    await keyReady(a);
    await expect.poll(() => posts.length, PATIENCE).toBe(1);

    // Her next message brings the waiting devices to look for the key again.
    await send(a, 'welcome, new devices');
    for (const page of [a2, b2]) {
      await keyReady(page);
      await mainColumn(page)
        .getByText(WAITING_FOR_KEY)
        .waitFor({ ...PATIENCE, state: 'detached' });
      for (const text of ['before the new devices', 'bob was here first', 'still one key', 'welcome, new devices']) {
        await messageRow(page, text).waitFor(PATIENCE);
      }
    }
    await send(a2, 'from alice’s second device');
    await send(b2, 'from bob’s second device');
    for (const page of [a, b, a2, b2]) {
      await messageRow(page, 'from alice’s second device').waitFor(PATIENCE);
      await messageRow(page, 'from bob’s second device').waitFor(PATIENCE);
    }

    // Opening the channel again shares nothing more: every listed device has the key.
    await reloadSignedIn(a);
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    await send(a, 'and once more from the first device');
    await messageRow(b2, 'and once more from the first device').waitFor(PATIENCE);
    expect(posts).toHaveLength(1);
  }, 120_000);
});
