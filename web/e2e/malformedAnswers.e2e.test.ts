import { describe, expect, it } from 'vitest';
import { seedChannel } from '../testing/seed';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  channelTitle,
  mainColumn,
  openChannel,
  selectWorkspace,
  sidebar,
  signedInPage,
  uniqueName,
} from './support/messaging';

const product = useProduct();

describe('a malformed server answer', () => {
  it('fails only its own request: with the device keys answered as a non-list, the screen stays usable', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const bob = await product.register(uniqueEmail('bob'), 'Bob');
    const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
    await seedChannel(product.api, alice, names, [bob.user.email]);

    const page = await signedInPage(product, alice);
    const pageErrors: string[] = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    let keysAnswered = 0;
    await page.route('**/api/v1/channels/*/keys', async (route) => {
      await route.fulfill({ json: { not: 'a list' } });
      keysAnswered += 1;
    });

    await selectWorkspace(page, names.workspace);
    await openChannel(page, names.channel);
    await expect.poll(() => keysAnswered, PATIENCE).toBeGreaterThan(0);

    // Everything around the channel is still drawn and answers.
    await channelTitle(page, `# ${names.channel}`).waitFor(PATIENCE);
    await sidebar(page)
      .getByRole('button')
      .filter({ hasText: `# ${names.channel}` })
      .waitFor(PATIENCE);
    await page.getByRole('complementary', { name: 'Channel security' }).waitFor(PATIENCE);
    await page.locator('header.topbar').getByRole('button', { name: 'Admin', exact: true }).click(PATIENCE);
    await page.getByRole('dialog', { name: 'Admin console' }).waitFor(PATIENCE);
    await page.getByRole('dialog', { name: 'Admin console' }).getByRole('button', { name: 'Close' }).click(PATIENCE);
    await expect.poll(() => mainColumn(page).isVisible(), PATIENCE).toBe(true);
    expect(await page.getByRole('alert').filter({ hasText: 'Something went wrong' }).count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
