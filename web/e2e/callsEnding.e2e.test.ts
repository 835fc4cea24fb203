import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  SEALED,
  callButton,
  callReads,
  callShows,
  capturesEnded,
  crash,
  holdCallFrames,
  idle,
  mediaFlowsIn,
  membersInChannel,
  press,
  releaseCallFrames,
} from './support/calls';
import { PATIENCE, keyReady, mainColumn, openChannel, reloadSignedIn, selectWorkspace } from './support/messaging';

const product = useProduct();

/** Two members in a call that carries media both ways. */
async function inCall(pages: readonly [Page, Page], share = false): Promise<void> {
  const [a, b] = pages;
  await callButton(a, share ? 'Share' : 'Call').click(PATIENCE);
  await callShows(b, 'Incoming call');
  await press(b, 'Accept');
  await Promise.all([callShows(a, 'In call'), callShows(b, 'In call')]);
  await Promise.all([mediaFlowsIn(a), mediaFlowsIn(b)]);
}

/** Both sides show a call whose media opens under the same key. */
async function connected(pages: readonly Page[]): Promise<void> {
  await Promise.all(pages.map((page) => callReads(page, `In call${SEALED}`)));
  await Promise.all(pages.map((page) => mediaFlowsIn(page)));
}

// Calls set up two signed-in pages and real media: they take long on a busy machine.
describe('a call whose other side goes away', { timeout: 150_000 }, () => {
  it('ends on the other side when one side reloads, and the two can call again', async () => {
    const {
      pages: [a, b],
      workspaceName,
      channelName,
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await inCall([a, b]);

    await reloadSignedIn(b);
    await idle(a);
    await capturesEnded(a);

    await channelOpen(b, workspaceName, channelName);
    await callButton(b, 'Call').click(PATIENCE);
    await callShows(a, 'Incoming call');
    await press(a, 'Accept');
    await connected([a, b]);
  });

  it('ends on the other side when one side crashes, once its connection is gone', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await inCall([a, b]);

    // A crashed page says nothing on its way out: only the connection tells.
    await crash(b);
    // The connection is given up only after the platform's consent checks and the grace period.
    await a.locator('.call-panel').waitFor({ state: 'detached', timeout: 90_000 });
    await idle(a);
    await capturesEnded(a);
  });
});

describe('a call that ends from the browser or crosses another', { timeout: 150_000 }, () => {
  it('ends as Hang up does when the browser stops the shared screen', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await inCall([a, b], true);

    // What the browser's own "Stop sharing" control does to the shared screen's track.
    await a.evaluate(() => {
      const seen = (window as unknown as { __callsSeen: { captures: Array<{ stream: MediaStream }> } }).__callsSeen;
      seen.captures[0]!.stream.getVideoTracks()[0]!.dispatchEvent(new Event('ended'));
    });
    await Promise.all([idle(a), idle(b)]);
    await Promise.all([capturesEnded(a), capturesEnded(b)]);
  });

  it('both pressing Call at once end up in one call: the user the server names first keeps the invitation', async () => {
    const {
      pages: [a, b],
      auth: [alice, bob],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    // Each invitation is on its way before the other arrives.
    await Promise.all([holdCallFrames(a), holdCallFrames(b)]);
    await Promise.all([callButton(a, 'Call').click(PATIENCE), callButton(b, 'Call').click(PATIENCE)]);
    await Promise.all([callShows(a, 'Ringing…'), callShows(b, 'Ringing…')]);
    await Promise.all([releaseCallFrames(a), releaseCallFrames(b)]);

    const [keeper, yielder] = alice.user.id < bob.user.id ? [a, b] : [b, a];
    await callReads(yielder, 'Incoming call');
    await capturesEnded(yielder);
    await callReads(keeper, 'Ringing…');
    await press(yielder, 'Accept');
    await connected([a, b]);
  });
});

describe('a call in a channel whose epoch moved on', { timeout: 150_000 }, () => {
  it('uses the epoch the invitation names on a side whose channel record is older', async () => {
    const {
      pages: [a, b],
      channelId,
      workspaceName,
      channelName,
    } = await membersInChannel(product, ['Alice', 'Bob']);
    product.server.admin.updateChannel(channelId, { current_epoch: 2 });
    // Alice's view learns of the new epoch and makes its secret; Bob's keeps the record it has.
    await reloadSignedIn(a);
    await channelOpen(a, workspaceName, channelName);

    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(b, 'Accept');
    await connected([a, b]);
    expect(await mainColumn(a).innerText()).toContain('Epoch 2 ·');
    expect(await mainColumn(b).innerText()).toContain('Epoch 1 ·');
  });
});

/** Opens the channel with its key held. */
async function channelOpen(page: Page, workspace: string, channel: string): Promise<void> {
  await selectWorkspace(page, workspace);
  await openChannel(page, channel);
  await keyReady(page);
}
