import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  NO_ANSWER,
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  idle,
  mediaFlowsIn,
  membersInChannel,
  noPageAlone,
  press,
  statusReads,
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
      auth: [alice, bob, carol],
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
    const aliceAt = { device: invitation.device, page: invitation.page };
    const bobAt = { device: acceptance.device, page: acceptance.page };
    const toAlice = { toUser: alice.user.id, to: aliceAt.device, toPage: aliceAt.page };
    const toBob = { toUser: bob.user.id, to: bobAt.device, toPage: bobAt.page };
    const bobEnds = await received(b, 'call-end');

    // A late acceptance in Bob's name: Alice turns it away, to Carol alone, and Bob's call goes on.
    link.send({ type: 'call-accept', ...bobAt, ...toAlice });
    const refusal = await link.next((frame) => frame.type === 'call-end' && frame.elsewhere === true);
    await expect.poll(() => received(b, 'call-end'), PATIENCE).toBe(bobEnds + 1);
    await callReads(b, `In call${SEALED}`);
    await callReads(a, `In call${SEALED}`);
    expect(refusal.toUser).toBe(carol.user.id);

    // Every other word in either's name. The last one, which means nothing to anyone, says when
    // both pages have heard all of them.
    const rings = [await received(a, 'call-ringing'), await received(b, 'call-ringing')];
    link.send({ type: 'call-busy', ...bobAt, ...toAlice });
    link.send({ type: 'call-end', ...bobAt, ...toAlice });
    link.send({ type: 'call-end', ...aliceAt, ...toBob });
    link.send({ type: 'call-end', ...aliceAt, ...toBob, elsewhere: true });
    link.send({ type: 'call-invite', ...aliceAt, epoch: 1 });
    link.send({ type: 'call-invite', ...bobAt, epoch: 1 });
    link.send({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0' }, ...aliceAt, ...toBob });
    link.send({ type: 'ice', candidate: { candidate: '' }, ...bobAt, ...toAlice });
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

  it('rings on for the person invited whatever a third member sends while it rings', async () => {
    const {
      auth: [alice, bob, mallory],
      pages: [a, b, m],
      channelId,
    } = await membersInChannel(product, ['Alice', 'Bob', 'Mallory']);
    await m.close();
    const link = await plainLink(product, mallory, channelId);

    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    // Bob's page says it rings, to Alice's page; Mallory hears both, as every member does.
    const invitation = await link.next((frame) => frame.type === 'call-invite');
    const ringing = await link.next((frame) => frame.type === 'call-ringing');
    await expect.poll(() => received(a, 'call-ringing'), PATIENCE).toBe(1);
    const aliceAt = { device: invitation.device, page: invitation.page };
    const bobAt = { device: ringing.device, page: ringing.page };
    const toAlice = { toUser: alice.user.id, to: aliceAt.device, toPage: aliceAt.page };

    // Invitations of her own with the lowest device a claim can name, and in either one's name;
    // an end of the invitation and an offer elsewhere in Alice's name; a busy answer in Bob's.
    link.send({ type: 'call-invite', device: '', page: '', epoch: 1 });
    link.send({ type: 'call-invite', ...aliceAt, epoch: 1 });
    link.send({ type: 'call-invite', ...bobAt, epoch: 1 });
    link.send({ type: 'call-end', ...aliceAt });
    link.send({
      type: 'signal',
      kind: 'offer',
      sdp: { type: 'offer', sdp: 'v=0' },
      ...aliceAt,
      toUser: bob.user.id,
      to: 'elsewhere',
    });
    link.send({ type: 'call-busy', ...bobAt, ...toAlice });
    // Means nothing to anyone: once both pages heard it, they heard everything before it.
    link.send({ type: 'call-ringing' });
    await expect.poll(() => received(a, 'call-ringing'), PATIENCE).toBe(2);
    await expect.poll(() => received(b, 'call-ringing'), PATIENCE).toBe(1);

    // Each page answers each of her invitations busy, to her alone, and neither rings for her.
    const busyAnswers = () => link.frames.filter((frame) => frame.type === 'call-busy');
    await expect.poll(() => busyAnswers().length, PATIENCE).toBe(6);
    expect(busyAnswers().map((frame) => frame.toUser)).toEqual(Array(6).fill(mallory.user.id));
    expect(link.frames.filter((frame) => frame.type === 'call-ringing' && frame.toUser === mallory.user.id)).toEqual(
      [],
    );
    expect(link.frames.filter((frame) => frame.type === 'call-end')).toEqual([]);
    await callReads(a, 'Ringing…');
    await callReads(b, 'Incoming call');

    // Bob declines: Alice hears no, whatever Mallory said in his name.
    await press(b, 'Decline');
    await idle(a);
    await statusReads(a, NO_ANSWER);
    await noPageAlone([a, b]);
    link.close();
  });
});
