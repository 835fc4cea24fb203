import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Channel } from '../wire/records';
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
  membersInChannel,
  noPageAlone,
  press,
  releaseCallFrames,
  statusReads,
} from './support/calls';
import { PATIENCE, keyReady, messageRow, openChannel, selectWorkspace, send, uniqueName } from './support/messaging';

const product = useProduct();

// Three people in a call set-up: their pages take long on a busy machine.
describe('a call in a channel of three or more', { timeout: 120_000 }, () => {
  it('goes on between the two in it when the third member declines', async () => {
    const {
      pages: [a, b, c],
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol']);
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([callShows(b, 'Incoming call'), callShows(c, 'Incoming call')]);

    // Carol declines before anyone accepted: the invitation still rings for Bob.
    await press(c, 'Decline');
    await idle(c);
    // Carol's "call-end" reached both, and the invitation is still theirs.
    await Promise.all(
      [a, b].map((page) => expect.poll(() => callFramesReceived(page), PATIENCE).toContain('call-end')),
    );
    await callReads(a, 'Ringing…');
    await callReads(b, 'Incoming call');
    await press(b, 'Accept');
    await callReads(a, `In call${SEALED}`);
    await callReads(b, `In call${SEALED}`);
    await Promise.all([mediaFlowsIn(a), mediaFlowsIn(b)]);
    expect(await captureNames(c)).toEqual([]);
  });

  it('stops ringing for everyone else once one member accepts; a late acceptance is turned away', async () => {
    const {
      pages: [a, b, c, d],
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol', 'Dave']);
    await callButton(a, 'Call').click(PATIENCE);
    await Promise.all([b, c, d].map((page) => callShows(page, 'Incoming call')));
    // Carol's view hears nothing more for a while, so she can still press Accept after Bob.
    await holdCallFrames(c);
    await press(b, 'Accept');
    await Promise.all([callShows(a, 'In call'), callShows(b, 'In call')]);

    // Dave heard of it: he stops ringing, told why, and no camera was opened for him.
    await idle(d);
    await statusReads(d, ANSWERED_ELSEWHERE);
    expect(await captureNames(d)).toEqual([]);

    await press(c, 'Accept');
    const accepts = async () => (await callFramesReceived(a)).filter((type) => type === 'call-accept').length;
    await expect.poll(accepts, PATIENCE).toBe(2);
    await releaseCallFrames(c);
    await idle(c);
    await statusReads(c, ANSWERED_ELSEWHERE);
    await capturesEnded(c);

    await callReads(a, `In call${SEALED}`);
    await callReads(b, `In call${SEALED}`);
    const flowing = await mediaFlowsIn(a);
    await mediaFlowsIn(b);
    await mediaFlowsIn(a, flowing);
  });

  it('goes on when its view moves to another channel, whose members never hear of it', async () => {
    // Alice and Bob in one channel; Alice and Carol in another of the same workspace, which
    // Carol has open while the call runs.
    const [alice, bob, carol] = await Promise.all([
      product.register(uniqueEmail('alice'), 'Alice'),
      product.register(uniqueEmail('bob'), 'Bob'),
      product.register(uniqueEmail('carol'), 'Carol'),
    ]);
    const names = { workspace: uniqueName('team'), channel: uniqueName('call') };
    const { workspace } = await seedChannel(product.api, alice, names, [bob.user.email]);
    const elsewhere = uniqueName('elsewhere');
    const other = await product.api<Channel>(
      'POST',
      `/workspaces/${encodeURIComponent(workspace.id)}/channels`,
      { name: elsewhere, min_profile: 'STRONG', kind: 'public' },
      alice.token,
    );
    await product.api(
      'POST',
      `/channels/${encodeURIComponent(other.id)}/members`,
      { email: carol.user.email },
      alice.token,
    );
    const [a, b, c] = await Promise.all([
      callerPage(product, alice),
      callerPage(product, bob),
      callerPage(product, carol),
    ]);
    const open = async (page: Page, channel: string) => {
      await selectWorkspace(page, names.workspace);
      await openChannel(page, channel);
      await keyReady(page);
    };
    // Alice makes both channels' keys by opening them; then the others open theirs.
    await open(a, elsewhere);
    await open(a, names.channel);
    await Promise.all([open(b, names.channel), open(c, elsewhere)]);

    await callButton(a, 'Call').click(PATIENCE);
    await press(b, 'Accept');
    await Promise.all([callShows(a, 'In call'), callShows(b, 'In call')]);
    await mediaFlowsIn(b);

    await openChannel(a, elsewhere);
    await keyReady(a);
    // The call stays, its panel shown over the channel now open, and its media keeps flowing.
    await callReads(a, `In call${SEALED}`);
    await callReads(b, `In call${SEALED}`);
    const flowing = await mediaFlowsIn(a);
    await mediaFlowsIn(a, flowing);
    // Its Hang up still reaches Bob, over the link of the channel where it began.
    await press(a, 'Hang up');
    await Promise.all([idle(a), idle(b)]);
    await capturesEnded(a);
    await capturesEnded(b);
    await noPageAlone([a, b, c]);
    // Whatever Alice sends now reaches Carol after any call frame sent before it would have.
    await send(a, 'after the call');
    await messageRow(c, 'after the call').waitFor(PATIENCE);
    expect(await callFramesReceived(c)).toEqual([]);
    expect(await callFramesReceived(b)).toContain('call-end');
  });
});
