import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  ANSWERED_ELSEWHERE,
  acceptedOnOnePage,
  BUSY,
  NOT_CONNECTED,
  NO_ANSWER,
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  capturesEnded,
  crash,
  holdCallFrames,
  idle,
  mediaFlowsIn,
  membersInChannel,
  noPageAlone,
  press,
  releaseCallFrames,
  statusReads,
} from './support/calls';
import { PATIENCE, identityReady, keyReady, openChannel, selectWorkspace } from './support/messaging';

const product = useProduct();

/** Whether the page shows a connected call with sealed media. */
const inCall = (page: Page) =>
  page
    .getByRole('main')
    .locator('.call-panel .call-controls .muted')
    .textContent({ timeout: 1_000 })
    .then(
      (text) => text === `In call${SEALED}`,
      () => false,
    );

// Several people's pages in one call set-up: long on a busy machine.
describe('a call that cannot be lost to a race', { timeout: 150_000 }, () => {
  const accepts = async (page: Page) =>
    (await callFramesReceived(page)).filter((type) => type === 'call-accept').length;

  // Bob and Carol both press Accept before either hears what the other did; or both acceptances
  // reach Alice in one go, so that she turns Carol away while her offer to Bob is still being made;
  // or Carol presses once that offer has reached Bob. A held page hears nothing for a while, as over
  // a slow network.
  it.each([
    ['together', 'both invited'],
    ['reaching the inviter in one go', 'inviter'],
    ['after the offer reached the first', 'carol'],
  ] as const)('goes to exactly one of two members who accept %s', async (_, held) => {
    const {
      pages: [a, b, c],
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol']);
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b, 'Incoming call'), callShows(c, 'Incoming call')]);
    if (held === 'both invited') {
      // Unheld, the first acceptance can end the other's ringing before its press lands.
      await Promise.all([holdCallFrames(b), holdCallFrames(c)]);
      await Promise.all([press(b, 'Accept'), press(c, 'Accept')]);
      await Promise.all([releaseCallFrames(b), releaseCallFrames(c)]);
    } else if (held === 'inviter') {
      await holdCallFrames(a);
      await press(b, 'Accept');
      await expect.poll(() => accepts(a), PATIENCE).toBe(1);
      await press(c, 'Accept');
      await expect.poll(() => accepts(a), PATIENCE).toBe(2);
      await releaseCallFrames(a);
    } else {
      await holdCallFrames(c);
      await press(b, 'Accept');
      await expect.poll(() => callFramesReceived(b), PATIENCE).toContain('signal');
      await press(c, 'Accept');
      await releaseCallFrames(c);
    }

    await callReads(a, `In call${SEALED}`);
    await expect.poll(async () => (await inCall(b)) !== (await inCall(c)), PATIENCE).toBe(true);
    const [winner, loser] = (await inCall(b)) ? [b, c] : [c, b];
    await callReads(winner, `In call${SEALED}`);
    await idle(loser);
    await statusReads(loser, ANSWERED_ELSEWHERE);
    await capturesEnded(loser);
    await mediaFlowsIn(a);
    await mediaFlowsIn(winner);
    await noPageAlone([a, b, c]);
  });
});

describe('a call whose other side went silent', { timeout: 150_000 }, () => {
  it.each(['before', 'at the moment of'])(
    'ends on the invited side when the inviter’s page crashes %s Accept',
    async (when) => {
      const {
        pages: [a, b],
      } = await membersInChannel(product, ['Alice', 'Bob']);
      await callButton(a, 'Call').click(PATIENCE);
      await callShows(b, 'Incoming call');
      if (when === 'before') {
        await crash(a);
        await press(b, 'Accept');
      } else {
        await Promise.all([press(b, 'Accept'), crash(a)]);
      }
      // However far the inviter got, Bob's call ends with his camera and microphone released.
      await callShows(b, 'In call');
      await idle(b);
      await capturesEnded(b);
      await noPageAlone([b]);
      if (when === 'before') await statusReads(b, NOT_CONNECTED);
    },
  );

  it('stops ringing within a few seconds once the only member who heard it declines', async () => {
    const {
      pages: [a, b, c],
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol']);
    // Carol is a member but not looking: her page is gone, and the invitation never reaches her.
    await c.close();
    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(b, 'Decline');
    await idle(a);
    await statusReads(a, NO_ANSWER);
    await capturesEnded(a);
    await noPageAlone([a, b]);
  });

  it('tells a caller that the people it calls are in another call, and their call goes on', async () => {
    const {
      pages: [a, b, c],
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol']);
    await callButton(a, 'Call').click(PATIENCE);
    await callShows(c, 'Incoming call');
    await press(b, 'Accept');
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b, `In call${SEALED}`)]);
    await idle(c);

    await callButton(c, 'Call').click(PATIENCE);
    // Idle only once the call has begun: while its media is acquired the page shows no call yet.
    await callShows(c, 'Ringing…');
    await idle(c);
    await statusReads(c, BUSY);
    await capturesEnded(c);
    await callReads(a, `In call${SEALED}`);
    await callReads(b, `In call${SEALED}`);
    const flowing = await mediaFlowsIn(a);
    await mediaFlowsIn(a, flowing);
    await noPageAlone([a, b, c]);
  });
});

describe('two pages of one device', { timeout: 150_000 }, () => {
  /** Bob's second page, in the same browser and so on the same device, with the channel open. */
  async function secondPage(page: Page, workspace: string, channel: string): Promise<Page> {
    const other = await page.context().newPage();
    await other.goto('/');
    await identityReady(other);
    await selectWorkspace(other, workspace);
    await openChannel(other, channel);
    await keyReady(other);
    return other;
  }

  it('stop ringing on the other page when one accepts, and turn a late acceptance there away', async () => {
    const {
      pages: [a, b1],
      workspaceName,
      channelName,
    } = await membersInChannel(product, ['Alice', 'Bob']);
    const b2 = await secondPage(b1, workspaceName, channelName);

    await acceptedOnOnePage(a, b1, b2);

    // The second page hears nothing for a while, so it can still accept after the first.
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
    await holdCallFrames(b2);
    await press(b1, 'Accept');
    await callReads(b1, `In call${SEALED}`);
    await press(b2, 'Accept');
    await releaseCallFrames(b2);
    await idle(b2);
    await statusReads(b2, ANSWERED_ELSEWHERE);
    await capturesEnded(b2);
    await callReads(a, `In call${SEALED}`);
    await callReads(b1, `In call${SEALED}`);
    await noPageAlone([a, b1, b2]);
  });

  it('hold the call one page accepted when the other, still ringing there, declines or is closed', async () => {
    const {
      pages: [a, b1],
      workspaceName,
      channelName,
    } = await membersInChannel(product, ['Alice', 'Bob']);
    for (const leave of ['Decline', 'close'] as const) {
      const b2 = await secondPage(b1, workspaceName, channelName);
      await callButton(a, 'Call').click(PATIENCE);
      await Promise.all([callShows(b1, 'Incoming call'), callShows(b2, 'Incoming call')]);
      // The second page hears nothing more for a while: it still rings after the first accepted.
      await holdCallFrames(b2);
      await press(b1, 'Accept');
      await Promise.all([callReads(a, `In call${SEALED}`), callReads(b1, `In call${SEALED}`)]);
      const endsBefore = (await callFramesReceived(a)).filter((type) => type === 'call-end').length;
      if (leave === 'Decline') await press(b2, 'Decline');
      else await b2.close({ runBeforeUnload: true });
      // Its "call-end" reached Alice, and the call goes on.
      await expect
        .poll(async () => (await callFramesReceived(a)).filter((type) => type === 'call-end').length, PATIENCE)
        .toBeGreaterThan(endsBefore);
      await callReads(a, `In call${SEALED}`);
      await callReads(b1, `In call${SEALED}`);
      const flowing = await mediaFlowsIn(a);
      await mediaFlowsIn(a, flowing);
      await press(a, 'Hang up');
      await Promise.all([idle(a), idle(b1)]);
      await noPageAlone([a, b1]);
      if (leave === 'Decline') await b2.close();
    }
  });
});
