import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  acceptedOnOnePage,
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  holdCallFrames,
  idle,
  mediaFlowsIn,
  membersInChannel,
  noPageAlone,
  press,
  releaseCallFrames,
} from './support/calls';
import { PATIENCE, identityReady, keyReady, openChannel, selectWorkspace } from './support/messaging';

const product = useProduct();

/** A page the first one opens with `window.open`, which hands it a copy of its session storage; the channel open there too. */
async function openedBy(page: Page, workspace: string, channel: string): Promise<Page> {
  const [opened] = await Promise.all([
    page.context().waitForEvent('page'),
    page.evaluate(() => void window.open('/', '_blank')),
  ]);
  await opened.waitForLoadState();
  await identityReady(opened);
  await selectWorkspace(opened, workspace);
  await openChannel(opened, channel);
  await keyReady(opened);
  return opened;
}

const ends = async (page: Page) => (await callFramesReceived(page)).filter((type) => type === 'call-end').length;

// Three signed-in pages and real media: long on a busy machine.
describe('a page opened from another, with its session storage', { timeout: 150_000 }, () => {
  it('is a party of its own: it stops ringing when the first accepts, and its Decline leaves that call alone', async () => {
    const {
      pages: [a, b1],
      workspaceName,
      channelName,
    } = await membersInChannel(product, ['Alice', 'Bob']);
    const b2 = await openedBy(b1, workspaceName, channelName);

    await acceptedOnOnePage(a, b1, b2);

    // The opened page hears nothing for a while: it still rings after the first accepted.
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
    await holdCallFrames(b2);
    await press(b1, 'Accept');
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b1, `In call${SEALED}`)]);
    const flowing = await mediaFlowsIn(a);
    const endsBefore = await ends(a);
    await press(b2, 'Decline');
    await idle(b2);
    // Its "call-end" reached Alice, and the call goes on.
    await expect.poll(() => ends(a), PATIENCE).toBeGreaterThan(endsBefore);
    await callReads(a, `In call${SEALED}`);
    await callReads(b1, `In call${SEALED}`);
    await mediaFlowsIn(a, flowing);
    await releaseCallFrames(b2);
    await noPageAlone([a, b1, b2]);
  });
});
