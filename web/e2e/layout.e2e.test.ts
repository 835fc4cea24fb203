import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import type { Channel } from '../wire/records';
import { uniqueEmail, useProduct } from './harness';
import { PATIENCE, openChannel, selectWorkspace, sidebar, signedInPage, uniqueName } from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

const id = encodeURIComponent;

/** Where an element sits on screen, or null when it is not shown. */
const box = async (locator: Locator) => {
  const b = await locator.boundingBox();
  return b && { x: Math.round(b.x), width: Math.round(b.width) };
};

const columns = (page: Page) => ({
  sidebar: sidebar(page),
  main: page.getByRole('main'),
  inspector: page.getByRole('complementary', { name: 'Channel security' }),
  back: page.locator('.mobile-back'),
});

/** Whether the element's content is wider than its box (cut, or scrolled sideways). */
const overflows = (locator: Locator) => locator.evaluate((el) => el.scrollWidth > el.clientWidth);

describe('the workspace columns', () => {
  it('stand side by side above 760 px and fold into one at 760 px; a long direct-message name is cut', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    // Three members with long names: the label joins them, some 270 characters.
    const people = await Promise.all(
      ['Bartholomew', 'Maximiliana', 'Konstantinos'].map((first) =>
        product.register(uniqueEmail(first.toLowerCase()), `${first} ${'Featherstonehaugh-'.repeat(4)}Smythe`),
      ),
    );
    const longName = people.map((p) => p.user.display_name).join(', ');
    const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
    const { workspace } = await seedChannel(product.api, alice, names, []);
    const dm = await product.api<Channel>(
      'POST',
      `/workspaces/${id(workspace.id)}/channels`,
      { name: people.map((p) => p.user.email).join(', '), min_profile: 'STRONG', kind: 'dm' },
      alice.token,
    );
    for (const p of people) {
      await product.api('POST', `/channels/${id(dm.id)}/members`, { email: p.user.email }, alice.token);
    }

    const page = await signedInPage(product, alice);
    await page.setViewportSize({ width: 761, height: 700 });
    await selectWorkspace(page, names.workspace);
    const dmName = sidebar(page).locator('.dm-item .dm-name');
    await dmName.getByText(longName, { exact: true }).waitFor(PATIENCE);
    await openChannel(page, names.channel);
    const c = columns(page);

    expect(await box(c.sidebar)).toEqual({ x: 0, width: 264 });
    expect(await box(c.main)).toEqual({ x: 264, width: 761 - 264 - 300 });
    expect(await box(c.inspector)).toEqual({ x: 761 - 300, width: 300 });
    expect(await c.back.isVisible()).toBe(false);
    // The name is cut inside its entry; neither the entry nor the sidebar grows for it.
    expect(await dmName.evaluate((el) => getComputedStyle(el).textOverflow)).toBe('ellipsis');
    expect(await overflows(dmName)).toBe(true);
    expect(await overflows(c.sidebar)).toBe(false);
    const item = await box(sidebar(page).locator('.dm-item'));
    expect(item!.x + item!.width).toBeLessThanOrEqual(264);

    await page.setViewportSize({ width: 760, height: 700 });
    await c.sidebar.waitFor({ ...PATIENCE, state: 'hidden' });
    expect(await box(c.main)).toEqual({ x: 0, width: 760 });
    expect(await c.inspector.isVisible()).toBe(false);
    expect(await c.back.isVisible()).toBe(true);

    // Back to the list: the sidebar alone, the full width, and the name still cut.
    await c.back.click();
    await c.sidebar.waitFor({ ...PATIENCE, state: 'visible' });
    expect(await box(c.sidebar)).toEqual({ x: 0, width: 760 });
    expect(await c.main.isVisible()).toBe(false);
    expect(await c.inspector.isVisible()).toBe(false);
    expect(await overflows(dmName)).toBe(true);
    expect(await overflows(c.sidebar)).toBe(false);
  });
});
