import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seedChannel } from '../testing/seed';
import { uniqueEmail, useProduct } from './harness';
import {
  ANSWERED_ELSEWHERE,
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  callerPage,
  captureNames,
  capturesEnded,
  holdCallFrames,
  idle,
  mediaFlowsIn,
  press,
  releaseCallFrames,
  statusReads,
} from './support/calls';
import { PATIENCE, keyReady, openChannel, selectWorkspace, uniqueName } from './support/messaging';

const product = useProduct();

/** Alice, and Bob on two devices, in one channel that each has open with its key. */
async function aliceAndBobTwice(): Promise<[Page, Page, Page]> {
  const [alice, bob] = await Promise.all([
    product.register(uniqueEmail('alice'), 'Alice'),
    product.register(uniqueEmail('bob'), 'Bob'),
  ]);
  const names = { workspace: uniqueName('team'), channel: uniqueName('call') };
  await seedChannel(product.api, alice, names, [bob.user.email]);
  const pages = await Promise.all([callerPage(product, alice), callerPage(product, bob), callerPage(product, bob)]);
  const open = async (page: Page) => {
    await selectWorkspace(page, names.workspace);
    await openChannel(page, names.channel);
    await keyReady(page);
  };
  // Both of Bob's devices exist when Alice opens first, so her key set-up wraps the key for each.
  await open(pages[0]);
  await Promise.all([open(pages[1]), open(pages[2])]);
  return pages;
}

// Three signed-in pages and real media: they take long on a busy machine.
describe('a call to a person with two devices', { timeout: 150_000 }, () => {
  it('is taken by one device: the other stops ringing, and its late Decline cannot end the call', async () => {
    const [a, b1, b2] = await aliceAndBobTwice();
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
    // Bob's second device hears nothing for a while and still rings when the first accepts.
    await holdCallFrames(b2);
    await press(b1, 'Accept');
    await callReads(a, `In call${SEALED}`);
    await callReads(b1, `In call${SEALED}`);
    const flowing = await mediaFlowsIn(a);

    await press(b2, 'Decline');
    await idle(b2);
    await expect.poll(() => callFramesReceived(a), PATIENCE).toContain('call-end');
    await releaseCallFrames(b2);
    await callReads(a, `In call${SEALED}`);
    await callReads(b1, `In call${SEALED}`);
    await mediaFlowsIn(a, flowing);
    expect(await captureNames(b2)).toEqual([]);

    await press(a, 'Hang up');
    await Promise.all([idle(a), idle(b1)]);
    await Promise.all([capturesEnded(a), capturesEnded(b1)]);
  });

  it('stops ringing on the other device when one accepts or declines', async () => {
    const [a, b1, b2] = await aliceAndBobTwice();
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
    await press(b2, 'Accept');
    await idle(b1);
    await statusReads(b1, ANSWERED_ELSEWHERE);
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b2, `In call${SEALED}`)]);
    await press(b2, 'Hang up');
    await Promise.all([idle(a), idle(b2)]);

    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
    await press(b1, 'Decline');
    await Promise.all([idle(a), idle(b1), idle(b2)]);
    await capturesEnded(a);
    expect(await captureNames(b1)).toEqual([]);
  });
});
