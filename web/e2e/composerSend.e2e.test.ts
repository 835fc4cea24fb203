// Sending while the server is slow to take a message: the composer keeps what is typed meanwhile,
// and pressing Enter again sends no second copy.
import { describe, expect, it } from 'vitest';
import { useProduct } from './harness';
import { PATIENCE, messageInput, messageRow, twoMembersInChannel } from './support/messaging';

const product = useProduct();

describe('a slow send', () => {
  it('sends one copy however often Enter is pressed, and keeps what was typed after it', async () => {
    const { a, b, channelId } = await twoMembersInChannel(product);
    const posted: string[] = [];
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    await a.route(`**/api/v1/channels/${encodeURIComponent(channelId)}/messages`, async (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      posted.push(route.request().url());
      await released;
      await route.continue();
    });
    const sendButton = a.getByRole('button', { name: 'Send', exact: true });

    await messageInput(a).fill('the first thought');
    await messageInput(a).press('Enter');
    await expect.poll(() => posted.length, PATIENCE).toBe(1);
    // While it is on its way, Send does nothing more; the text stays editable.
    await sendButton.and(a.locator(':disabled')).waitFor(PATIENCE);
    await messageInput(a).press('Enter');
    await messageInput(a).fill('the next thought, typed meanwhile');

    release();
    await sendButton.and(a.locator(':enabled')).waitFor(PATIENCE);
    expect(await messageInput(a).inputValue()).toBe('the next thought, typed meanwhile');
    await messageRow(b, 'the first thought').waitFor(PATIENCE);
    await messageRow(a, 'the first thought').waitFor(PATIENCE);
    expect(posted).toHaveLength(1);

    // What was typed meanwhile goes with the next press.
    await messageInput(a).press('Enter');
    await messageRow(b, 'the next thought, typed meanwhile').waitFor(PATIENCE);
    await expect.poll(() => messageInput(a).inputValue(), PATIENCE).toBe('');
    for (const page of [a, b]) {
      expect(await page.locator('.timeline .msg .msg-body').allTextContents()).toEqual([
        'the first thought',
        'the next thought, typed meanwhile',
      ]);
    }
  });
});
