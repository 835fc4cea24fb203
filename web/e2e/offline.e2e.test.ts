// The platform going offline: the channel says at once that the page is offline, for live updates
// and sending alike; a send meanwhile says so in words and keeps the text; back online, the link
// opens again, catches up, and the kept text sends.
import { describe, expect, it } from 'vitest';
import { useProduct } from './harness';
import { dismissedAlerts } from './support/failures';
import {
  PATIENCE,
  exactly,
  mainColumn,
  messageInput,
  messageRow,
  send,
  twoMembersInChannel,
} from './support/messaging';

const product = useProduct();

const OFFLINE = 'You are offline. Live updates stopped, and messages cannot be sent.';

describe('the platform offline', () => {
  it('is said at once, a send says so and keeps the text, and back online all is live and sent', async () => {
    const { a, b } = await twoMembersInChannel(product);
    const said = dismissedAlerts(b);
    const offline = mainColumn(b).getByText(exactly(OFFLINE));

    await b.context().setOffline(true);
    await offline.waitFor(PATIENCE);
    await messageInput(b).fill('typed while offline');
    await messageInput(b).press('Enter');
    await expect.poll(() => said, PATIENCE).toEqual(['Send failed: you are offline.']);
    expect(await messageInput(b).inputValue()).toBe('typed while offline');
    await send(a, 'sent while bob was offline');

    await b.context().setOffline(false);
    await offline.waitFor({ ...PATIENCE, state: 'detached' });
    await messageRow(b, 'sent while bob was offline').waitFor(PATIENCE);
    await messageInput(b).press('Enter');
    await messageRow(a, 'typed while offline').waitFor(PATIENCE);
    await send(a, 'and live again');
    await messageRow(b, 'and live again').waitFor(PATIENCE);
  });
});
