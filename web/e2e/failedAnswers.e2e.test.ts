// What the screens say when the server fails a history, an audit log, the members of a direct
// message, the reactions, the file list or a download: each failure named for what it is, never
// shown as an empty success, and tried again where a retry makes sense.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useProduct } from './harness';
import { alertWith, dismissedAlerts, failWhile } from './support/failures';
import {
  PATIENCE,
  channelTitle,
  keyReady,
  mainColumn,
  messageRow,
  openChannel,
  selectWorkspace,
  send,
  sidebar,
  twoMembersInChannel,
  type TwoMembers,
} from './support/messaging';

const product = useProduct();

const SLOW = 120_000;
const DM_FAILED = 'Direct message (members could not be loaded)';

const retry = (page: Page) => alertWith(page, 'Could not load').getByRole('button', { name: 'Retry' }).click(PATIENCE);
const adminConsole = (page: Page) => page.getByRole('dialog', { name: 'Admin console' });
const dmEntry = (page: Page) => sidebar(page).locator('button.dm-item');

interface Failure {
  failing: string;
  method: string;
  path: RegExp;
  /** Whose page fails: Alice owns the workspace; Bob has not opened the channel yet. */
  who: 'a' | 'b';
  reach: (channel: TwoMembers, page: Page) => Promise<void>;
  /** What the page shows while the request fails; `dialogs` holds the alerts it raised. */
  shows: (page: Page, dialogs: string[]) => Promise<void>;
  /** Once the server answers again: what tries again, and what it then shows. */
  mend?: (page: Page, channel: TwoMembers) => Promise<void>;
  mended?: (page: Page, channel: TwoMembers) => Promise<void>;
}

async function inChannel({ workspaceName, channelName }: TwoMembers, page: Page) {
  await selectWorkspace(page, workspaceName);
  await openChannel(page, channelName);
}

const failures: Failure[] = [
  {
    failing: 'the history',
    method: 'GET',
    path: /^\/api\/v1\/channels\/[^/]+\/messages$/,
    who: 'b',
    reach: inChannel,
    shows: async (page) => {
      await alertWith(page, 'Could not load the messages: Server trouble').waitFor(PATIENCE);
      expect(await page.locator('.timeline .msg').count()).toBe(0);
    },
    mend: retry,
    mended: (page) => messageRow(page, 'hello there').waitFor(PATIENCE),
  },
  {
    failing: 'the audit log',
    method: 'GET',
    path: /^\/api\/v1\/workspaces\/[^/]+\/audit$/,
    who: 'a',
    reach: (_, page) =>
      page.locator('header.topbar').getByRole('button', { name: 'Admin', exact: true }).click(PATIENCE),
    shows: async (page) => {
      await alertWith(page, 'Could not load the audit log: Server trouble').waitFor(PATIENCE);
      // The statistics stand beside it; only the audit table is missing.
      await adminConsole(page).getByRole('heading', { name: 'Workspace statistics' }).waitFor(PATIENCE);
      expect(await adminConsole(page).locator('table.admin-table').count()).toBe(1);
    },
    mend: retry,
    mended: async (page) => {
      await expect.poll(() => adminConsole(page).locator('table.admin-table').count(), PATIENCE).toBe(2);
      await expect
        .poll(() => adminConsole(page).locator('table.admin-table').nth(1).locator('tbody tr').count(), PATIENCE)
        .toBeGreaterThan(0);
    },
  },
  {
    failing: 'the members of a new direct message',
    method: 'GET',
    path: /^\/api\/v1\/channels\/[^/]+\/members$/,
    who: 'b',
    reach: async ({ alice, workspaceName }, page) => {
      await selectWorkspace(page, workspaceName);
      const input = sidebar(page).getByLabel('Start a direct message by email');
      await input.fill(alice.user.email);
      await input.press('Enter');
    },
    shows: async (page) => {
      await channelTitle(page, DM_FAILED).waitFor(PATIENCE);
      await dmEntry(page).filter({ hasText: DM_FAILED }).waitFor(PATIENCE);
      expect(await page.getByText('Just you').count()).toBe(0);
    },
    mend: (page) =>
      alertWith(page, 'Could not load the members of some direct messages')
        .getByRole('button', { name: 'Retry' })
        .click(PATIENCE),
    mended: async (page) => {
      await channelTitle(page, 'Alice').waitFor(PATIENCE);
      await dmEntry(page).filter({ hasText: 'Alice' }).waitFor(PATIENCE);
    },
  },
  {
    failing: 'the reactions',
    method: 'GET',
    path: /^\/api\/v1\/channels\/[^/]+\/reactions$/,
    who: 'b',
    reach: inChannel,
    shows: async (page) => {
      await alertWith(page, 'Could not load the reactions: Server trouble').waitFor(PATIENCE);
      // The count is not known: not a plain 👍, which would say nobody reacted.
      await messageRow(page, 'hello there').locator('.react-btn', { hasText: '👍 ?' }).waitFor(PATIENCE);
    },
    mend: retry,
    mended: (page) => messageRow(page, 'hello there').locator('.react-btn', { hasText: '👍 1' }).waitFor(PATIENCE),
  },
  {
    failing: 'the file list',
    method: 'GET',
    path: /^\/api\/v1\/channels\/[^/]+\/files$/,
    who: 'b',
    reach: inChannel,
    shows: async (page) => {
      await alertWith(page, 'Could not load the files: Server trouble').waitFor(PATIENCE);
      expect(await page.locator('.file-chip').count()).toBe(0);
    },
    mend: retry,
    mended: (page) => page.locator('.file-chip').waitFor(PATIENCE),
  },
  {
    failing: 'a download',
    method: 'GET',
    path: /^\/api\/v1\/files\/[^/]+$/,
    who: 'b',
    reach: async (channel, page) => {
      await inChannel(channel, page);
      await keyReady(page);
      await page.locator('.file-chip').click(PATIENCE);
    },
    // The server's reason, as every other failed request gives it.
    shows: (_, dialogs) => expect.poll(() => dialogs, PATIENCE).toEqual(['Download failed: Server trouble']),
  },
];

describe('a server answer that fails', () => {
  it.each(failures)(
    'says that $failing could not be had',
    async ({ method, path, who, reach, shows, mend, mended }) => {
      const channel = await twoMembersInChannel(product, { bobOpens: false });
      const { a } = channel;
      // Alice leaves a message with a reaction, and a file.
      await send(a, 'hello there');
      await messageRow(a, 'hello there').getByRole('button', { name: 'React' }).click(PATIENCE);
      await messageRow(a, 'hello there').locator('.react-btn', { hasText: '👍 1' }).waitFor(PATIENCE);
      await a
        .locator('.composer input[type="file"]')
        .setInputFiles({ name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('the plan') });
      await a.locator('.file-chip').waitFor(PATIENCE);

      const page = channel[who];
      const dialogs = dismissedAlerts(page);
      const state = { failing: true };
      await failWhile(page, method, path, state);
      await reach(channel, page);
      await shows(page, dialogs);

      if (!mend || !mended) return;
      state.failing = false;
      await mend(page, channel);
      await mended(page, channel);
      expect(await alertWith(page, 'Could not').count()).toBe(0);
      expect(await mainColumn(page).getByText('could not be loaded').count()).toBe(0);
    },
    SLOW,
  );
});
