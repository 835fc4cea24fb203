// Bob's page reaching the server through a pass-through that plays a network treating his
// connections badly, with the timings his page is given; Alice's page reaches it directly.
import { afterEach } from 'vitest';
import type { Page } from 'playwright-core';
import type { AuthResult, Product } from '../harness';
import { startPassThrough, type PassThrough } from '../../testing/passThrough';
import { timingsScript, type TestTimings } from '../../testing/timings';
import { identityReady, twoMembersInChannel, type TwoMembers } from './messaging';

/**
 * Registers the closing of each test's pass-through, and answers how a test starts one and signs
 * a page in through it.
 */
export function usePassThrough(product: Product) {
  let proxy: PassThrough | undefined;
  afterEach(async () => {
    await proxy?.close();
    proxy = undefined;
  });

  /** A fresh pass-through in front of the product's server. */
  const start = async (): Promise<PassThrough> => (proxy = await startPassThrough(product.server.url));

  /** A page in a fresh context through `through`, signed in as `auth`, taking the timings given. */
  const signedInPage = async (through: PassThrough, auth: AuthResult, timings: TestTimings): Promise<Page> => {
    const context = await product.newContext({ baseURL: through.url });
    await context.addInitScript(timingsScript(timings));
    const page = await context.newPage();
    await page.goto('/');
    await product.signIn(page, auth.token);
    await identityReady(page);
    return page;
  };

  /**
   * Alice on the server, Bob through a pass-through, both in a channel Alice created and both
   * showing it; Bob's page takes the timings given.
   */
  const bobBehind = async (timings: TestTimings): Promise<TwoMembers & { proxy: PassThrough }> => {
    const through = await start();
    const members = await twoMembersInChannel(product, { bobPage: (bob) => signedInPage(through, bob, timings) });
    return { ...members, proxy: through };
  };

  return { start, signedInPage, bobBehind };
}
