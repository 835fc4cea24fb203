import { describe, expect, it } from 'vitest';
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

// A waiting device asks again after growing waits; the copy may come just after one of its tries.
const UNTIL_ASKED_AGAIN = { timeout: 60_000, interval: 50 };

describe('a device waiting for its copy of the channel key', () => {
  it('shows the channel once the creator’s device shares the copy, with no message and no reload', async () => {
    const { bob, a, b, workspaceName, channelName } = await twoMembersInChannel(product);
    await send(a, 'written before the new device');
    await messageRow(b, 'written before the new device').waitFor(PATIENCE);

    const b2 = await signedInPage(product, bob);
    await selectWorkspace(b2, workspaceName);
    await openChannel(b2, channelName);
    await mainColumn(b2).getByText(WAITING_FOR_KEY, { exact: true }).waitFor(PATIENCE);
    expect(await messageInput(b2).isDisabled()).toBe(true);

    // Alice opens the channel again, which shares the key with Bob's new device; nobody writes.
    const shared = a.waitForResponse(
      (res) => res.request().method() === 'POST' && new URL(res.url()).pathname.endsWith('/epoch-keys'),
      PATIENCE,
    );
    await reloadSignedIn(a);
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    expect((await shared).ok()).toBe(true);

    await mainColumn(b2)
      .getByText(WAITING_FOR_KEY)
      .waitFor({ ...UNTIL_ASKED_AGAIN, state: 'detached' });
    await keyReady(b2);
    await messageRow(b2, 'written before the new device').waitFor(UNTIL_ASKED_AGAIN);
    await send(b2, 'from bob’s new device');
    await messageRow(a, 'from bob’s new device').waitFor(PATIENCE);
  }, 150_000);
});
