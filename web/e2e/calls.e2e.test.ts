import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import {
  SEALED,
  callButton,
  callReads,
  callShows,
  captureNames,
  capturesEnded,
  framesOpenOutside,
  idle,
  mediaFlowsIn,
  membersInChannel,
  press,
  senderLogs,
} from './support/calls';
import { PATIENCE } from './support/messaging';

const product = useProduct();

/**
 * What the page handed the network is sealed: every frame its encoders made arrives there 24
 * bytes longer, in order, and all its senders draw on one counter, frame after frame. Answers the
 * counter the page started at.
 */
async function framesWereSealed(page: Page): Promise<bigint> {
  const logs = await senderLogs(page);
  expect(logs.map((l) => l.kind).sort()).toEqual(['audio', 'video']);
  for (const log of logs) {
    expect(log.sealed.length).toBeGreaterThan(0);
    expect(log.sealed).toEqual(log.plain.slice(0, log.sealed.length).map((n) => n + 24));
    const own = log.counters.map(BigInt);
    for (let i = 1; i < own.length; i++) expect(own[i]).toBeGreaterThan(own[i - 1]!);
  }
  const all = logs.flatMap((l) => l.counters.map(BigInt)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  expect(new Set(all).size).toBe(all.length);
  // Each sender may have one frame taken but still being sealed when the logs were read.
  expect(Number(all[all.length - 1]! - all[0]!) + 1 - all.length).toBeLessThanOrEqual(logs.length);
  return all[0]!;
}

// Calls set up two signed-in pages and real media: they take long on a busy machine.
describe('a call between two members of a channel', { timeout: 120_000 }, () => {
  it('rings, is accepted, carries sealed media both ways, and ends on both sides when one hangs up', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await callButton(a, 'Call').click(PATIENCE);
    // Nothing is said of the media's protection before any media flows.
    await callReads(a, 'Ringing…');
    await callReads(b, 'Incoming call');
    await press(b, 'Accept');
    await callReads(b, `In call${SEALED}`);
    await callReads(a, `In call${SEALED}`);
    expect(await callButton(a, 'Call').count()).toBe(0);

    await Promise.all([mediaFlowsIn(a), mediaFlowsIn(b)]);
    const [startA, startB] = await Promise.all([framesWereSealed(a), framesWereSealed(b)]);
    expect(startA).not.toBe(startB);
    expect([startA, startB]).not.toContain(0n);
    await framesOpenOutside([a, b]);
    expect(await captureNames(b)).toEqual(['getUserMedia']);

    await press(b, 'Hang up');
    await Promise.all([idle(a), idle(b)]);
    await Promise.all([capturesEnded(a), capturesEnded(b)]);
  });

  it('an invitation declined, or hung up while it rings, ends on both sides and lets go of the camera', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(b, 'Decline');
    await Promise.all([idle(a), idle(b)]);
    await capturesEnded(a);
    expect(await captureNames(b)).toEqual([]);

    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(a, 'Hang up');
    await Promise.all([idle(a), idle(b)]);
    await capturesEnded(a);
    expect(await captureNames(a)).toEqual(['getUserMedia', 'getUserMedia']);
  });

  it('shares a screen, answered with camera and microphone; signing out ends it', async () => {
    const {
      pages: [a, b],
    } = await membersInChannel(product, ['Alice', 'Bob']);
    await callButton(a, 'Share').click(PATIENCE);
    await callShows(b, 'Incoming call');
    await press(b, 'Accept');
    await Promise.all([callShows(a, 'In call'), callShows(b, 'In call')]);
    await Promise.all([mediaFlowsIn(a), mediaFlowsIn(b)]);
    expect(await captureNames(a)).toEqual(['getDisplayMedia']);
    expect(await captureNames(b)).toEqual(['getUserMedia']);

    // The channel view goes away with the session: the call ends on both sides.
    await a.getByRole('button', { name: 'Sign out' }).click(PATIENCE);
    await capturesEnded(a);
    await idle(b);
    await capturesEnded(b);
  });
});
