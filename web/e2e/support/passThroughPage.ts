// Bob's page reaching the server through a pass-through that plays a network treating his
// connections badly, with the timings his page is given; Alice's page reaches it directly.
import { afterEach } from 'vitest';
import type { Product } from '../harness';
import { startPassThrough, type PassThrough } from '../../testing/passThrough';
import { timingsScript, type TestTimings } from '../../testing/timings';
import { identityReady, twoMembersInChannel, type TwoMembers } from './messaging';

/**
 * Registers the closing of each test's pass-through, and answers the set-up: Alice on the server,
 * Bob through a pass-through, both in a channel Alice created and both showing it; Bob's page takes
 * the timings given.
 */
export function bobBehindPassThrough(product: Product) {
  let proxy: PassThrough | undefined;
  afterEach(async () => {
    await proxy?.close();
    proxy = undefined;
  });
  return async (timings: TestTimings): Promise<TwoMembers & { proxy: PassThrough }> => {
    const through = await startPassThrough(product.server.url);
    proxy = through;
    const members = await twoMembersInChannel(product, {
      bobPage: async (bob) => {
        const context = await product.newContext({ baseURL: through.url });
        await context.addInitScript(timingsScript(timings));
        const page = await context.newPage();
        await page.goto('/');
        await product.signIn(page, bob.token);
        await identityReady(page);
        return page;
      },
    });
    return { ...members, proxy: through };
  };
}
