import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  mediaFlowsIn,
  membersInChannel,
  noPageAlone,
  press,
} from './support/calls';
import { PATIENCE } from './support/messaging';
import { plainLink } from './support/plainLink';

const product = useProduct();

/** How many call frames of `type` have reached the page. */
const received = async (page: Page, type: string) =>
  (await callFramesReceived(page)).filter((seen) => seen === type).length;

// Three members, one of them on a bare link, and real media: long on a busy machine.
describe('a call between two members', { timeout: 150_000 }, () => {
  it('goes on whatever a third member sends in their names', async () => {
    const {
      auth: [, , carol],
      pages: [a, b, c],
      channelId,
    } = await membersInChannel(product, ['Alice', 'Bob', 'Carol']);
    // Carol has no page here: she writes her frames by hand, and hears every frame of the channel.
    await c.close();
    const link = await plainLink(product, carol, channelId);

    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(b, 'Accept');
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b, `In call${SEALED}`)]);
    const flowing = await mediaFlowsIn(a);

    // What the relay showed Carol: the device and page of each side.
    const invitation = await link.next((frame) => frame.type === 'call-invite');
    const acceptance = await link.next((frame) => frame.type === 'call-accept');
    const alice = { device: invitation.device, page: invitation.page };
    const bob = { device: acceptance.device, page: acceptance.page };
    const toAlice = { to: alice.device, toPage: alice.page };
    const toBob = { to: bob.device, toPage: bob.page };
    const bobEnds = await received(b, 'call-end');

    // A late acceptance in Bob's name: Alice turns it away, to Carol alone, and Bob's call goes on.
    link.send({ type: 'call-accept', ...bob, ...toAlice });
    const refusal = await link.next((frame) => frame.type === 'call-end' && frame.elsewhere === true);
    await expect.poll(() => received(b, 'call-end'), PATIENCE).toBe(bobEnds + 1);
    await callReads(b, `In call${SEALED}`);
    await callReads(a, `In call${SEALED}`);
    expect(refusal.toUser).toBe(carol.user.id);

    // Every other word in either's name. The last one, which means nothing to anyone, says when
    // both pages have heard all of them.
    const rings = [await received(a, 'call-ringing'), await received(b, 'call-ringing')];
    link.send({ type: 'call-busy', ...bob, ...toAlice });
    link.send({ type: 'call-end', ...bob, ...toAlice });
    link.send({ type: 'call-end', ...alice, ...toBob });
    link.send({ type: 'call-end', ...alice, ...toBob, elsewhere: true });
    link.send({ type: 'call-invite', ...alice, epoch: 1 });
    link.send({ type: 'call-invite', ...bob, epoch: 1 });
    link.send({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0' }, ...alice, ...toBob });
    link.send({ type: 'ice', candidate: { candidate: '' }, ...bob, ...toAlice });
    link.send({ type: 'call-ringing' });
    await expect.poll(() => received(a, 'call-ringing'), PATIENCE).toBe(rings[0]! + 1);
    await expect.poll(() => received(b, 'call-ringing'), PATIENCE).toBe(rings[1]! + 1);
    // Both pages answer both invitations busy, each to Carol alone.
    const busyAnswers = () => link.frames.filter((frame) => frame.type === 'call-busy');
    await expect.poll(() => busyAnswers().length, PATIENCE).toBe(4);
    expect(busyAnswers().map((frame) => frame.toUser)).toEqual(Array(4).fill(carol.user.id));

    await callReads(a, `In call${SEALED}`);
    await callReads(b, `In call${SEALED}`);
    await mediaFlowsIn(a, flowing);
    await mediaFlowsIn(b);
    await noPageAlone([a, b]);
    link.close();
  });
});
