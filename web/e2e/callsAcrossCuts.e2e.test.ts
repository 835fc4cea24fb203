// A call whose realtime links the network cut: the links open again, and the call's frames (its
// Hang up, the next invitation) travel on them.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  SEALED,
  callButton,
  callFramesReceived,
  callReads,
  callShows,
  capturesEnded,
  idle,
  mediaFlowsIn,
  membersInChannel,
  noPageAlone,
  press,
} from './support/calls';
import { PATIENCE, RECONNECTING, exactly, mainColumn } from './support/messaging';

const product = useProduct();

const reconnecting = (page: Page) => mainColumn(page).getByText(exactly(RECONNECTING));
const callEnds = async (page: Page) => (await callFramesReceived(page)).filter((type) => type === 'call-end').length;

describe('a call whose realtime links were cut', { timeout: 150_000 }, () => {
  it('goes on once they open again, and its Hang up and the next invitation arrive over them', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await callButton(a, 'Call').click(PATIENCE);
    await press(b, 'Accept');
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b, `In call${SEALED}`)]);

    expect(product.server.admin.dropRealtimeLinks()).toBe(2);
    await Promise.all([a, b].map((page) => reconnecting(page).waitFor(PATIENCE)));
    await Promise.all([a, b].map((page) => reconnecting(page).waitFor({ ...PATIENCE, state: 'detached' })));
    const flowing = await mediaFlowsIn(a);
    await mediaFlowsIn(a, flowing);

    // Bob hangs up: Alice hears it on her reopened link, not only once her connection fails.
    const endsBefore = await callEnds(a);
    await press(b, 'Hang up');
    await expect.poll(() => callEnds(a), PATIENCE).toBeGreaterThan(endsBefore);
    await Promise.all([idle(a), idle(b)]);
    await Promise.all([capturesEnded(a), capturesEnded(b)]);

    // And the next call rings.
    await callButton(b, 'Call').click(PATIENCE);
    await callShows(a, 'Incoming call');
    await press(a, 'Accept');
    await Promise.all([callReads(a, `In call${SEALED}`), callReads(b, `In call${SEALED}`)]);
    await press(a, 'Hang up');
    await Promise.all([idle(a), idle(b)]);
    await noPageAlone([a, b]);
  });
});
