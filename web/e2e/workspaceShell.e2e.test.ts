// The workspace screen when the server is slow or fails: a late answer lands in the workspace it
// was asked for, and a failed request says what failed, with a way to try again.
import { describe, expect, it } from 'vitest';
import type { Page, Request, Route } from 'playwright-core';
import type { Channel, Workspace } from '../wire/records';
import { uniqueEmail, useProduct, type AuthResult } from './harness';
import { alertWith, failWhile } from './support/failures';
import { PATIENCE, identityReady, mainColumn, selectWorkspace, sidebar, uniqueName } from './support/messaging';

const product = useProduct();

const id = encodeURIComponent;
const SLOW = 120_000;

interface Names {
  one: string;
  two: string;
  oneChannel: string;
}

/** A person with two workspaces, One and Two, each with one channel, signed in on a fresh page. */
async function personWithTwoWorkspaces(prepare: (page: Page) => Promise<unknown> = async () => {}) {
  const alice = await product.register(uniqueEmail('alice'), 'Alice');
  const names: Names = { one: uniqueName('one'), two: uniqueName('two'), oneChannel: uniqueName('in-one') };
  const made = async (name: string) => product.api<Workspace>('POST', '/workspaces', { name }, alice.token);
  const [one, two] = [await made(names.one), await made(names.two)];
  await product.api<Channel>('POST', `/workspaces/${id(one.id)}/channels`, { name: names.oneChannel }, alice.token);
  await product.api<Channel>('POST', `/workspaces/${id(two.id)}/channels`, { name: 'in-two' }, alice.token);
  const page = await product.newPage('/');
  await prepare(page);
  await product.signIn(page, alice.token);
  await identityReady(page);
  return { alice, page, names, one };
}

const workspaceEntry = (page: Page, name: string) => sidebar(page).getByRole('button').filter({ hasText: name });
const channelEntries = (page: Page) =>
  sidebar(page).getByRole('listitem').getByRole('button').filter({ hasText: /^# / });
const dmEntries = (page: Page) => sidebar(page).locator('button.dm-item');
const isActive = (page: Page, name: string) =>
  workspaceEntry(page, name).evaluate((el) => el.classList.contains('active'));

describe('an answer that comes after the user moved to another workspace', () => {
  it.each<{ making: string; input: string; typed: (bob: AuthResult) => string; shownInOne: RegExp }>([
    { making: 'a channel', input: 'New channel name', typed: () => 'late-channel', shownInOne: /^# late-channel/ },
    {
      making: 'a direct message',
      input: 'Start a direct message by email',
      typed: (bob) => bob.user.email,
      shownInOne: /Bob$/,
    },
  ])(
    'shows $making in its own workspace, and Two stays chosen with its own list',
    async ({ input, typed, shownInOne }) => {
      const bob = await product.register(uniqueEmail('bob'), 'Bob');
      const { page, names } = await personWithTwoWorkspaces();
      // The creation reaches the server; its answer waits until the user has moved to Two.
      let answerHeld: () => void = () => {};
      const moved = new Promise<void>((resolve) => (answerHeld = resolve));
      let asked = false;
      await page.route(
        (url) => /^\/api\/v1\/workspaces\/[^/]+\/channels$/.test(url.pathname),
        async (route: Route, request: Request) => {
          if (request.method() !== 'POST') return route.fallback();
          const response = await route.fetch();
          asked = true;
          await moved;
          await route.fulfill({ response });
        },
      );

      await selectWorkspace(page, names.one);
      await channelEntries(page).filter({ hasText: names.oneChannel }).waitFor(PATIENCE);
      const field = sidebar(page).getByLabel(input, { exact: true });
      await field.fill(typed(bob));
      await field.press('Enter');
      await expect.poll(() => asked, PATIENCE).toBe(true);
      await workspaceEntry(page, names.two).click(PATIENCE);
      await channelEntries(page).filter({ hasText: 'in-two' }).waitFor(PATIENCE);
      answerHeld();

      // The typed text is used up once the answer is in.
      await expect.poll(() => field.inputValue(), PATIENCE).toBe('');
      expect(await isActive(page, names.two)).toBe(true);
      expect(await channelEntries(page).allTextContents()).toEqual([expect.stringMatching(/^# in-two/)]);
      expect(await dmEntries(page).count()).toBe(0);
      expect(await mainColumn(page).textContent()).toBe('Select or create a channel.');

      await selectWorkspace(page, names.one);
      const entries = sidebar(page).getByRole('listitem').getByRole('button');
      await entries.filter({ hasText: shownInOne }).waitFor(PATIENCE);
      expect(await isActive(page, names.one)).toBe(true);
    },
    SLOW,
  );
});

describe('a request that fails', () => {
  it.each<{
    failing: string;
    method: string;
    path: RegExp;
    early?: boolean;
    reach: (page: Page, names: Names) => Promise<void>;
    line: string;
    mend: (page: Page) => Promise<void>;
    mended: (page: Page, names: Names) => Promise<void>;
  }>([
    {
      failing: 'listing the workspaces',
      method: 'GET',
      path: /^\/api\/v1\/workspaces$/,
      early: true,
      reach: async () => {},
      line: 'Could not load your workspaces: Server trouble',
      mend: (page) => alertWith(page, 'Could not load').getByRole('button', { name: 'Retry' }).click(PATIENCE),
      mended: (page, names) => workspaceEntry(page, names.one).waitFor(PATIENCE),
    },
    {
      failing: 'listing the channels',
      method: 'GET',
      path: /^\/api\/v1\/workspaces\/[^/]+\/channels$/,
      reach: (page, names) => workspaceEntry(page, names.one).click(PATIENCE),
      line: 'Could not load the channels and direct messages: Server trouble',
      mend: (page) => alertWith(page, 'Could not load').getByRole('button', { name: 'Retry' }).click(PATIENCE),
      mended: (page, names) => channelEntries(page).filter({ hasText: names.oneChannel }).waitFor(PATIENCE),
    },
    {
      failing: 'creating a workspace',
      method: 'POST',
      path: /^\/api\/v1\/workspaces$/,
      reach: async (page) => {
        await sidebar(page).getByLabel('New workspace name').fill('made-later');
        await sidebar(page).getByLabel('New workspace name').press('Enter');
      },
      line: 'Could not create the workspace: Server trouble',
      // The name stays in the input; Enter tries again.
      mend: (page) => sidebar(page).getByLabel('New workspace name').press('Enter'),
      mended: async (page) => {
        await workspaceEntry(page, 'made-later').waitFor(PATIENCE);
        expect(await isActive(page, 'made-later')).toBe(true);
      },
    },
    {
      failing: 'creating a channel',
      method: 'POST',
      path: /^\/api\/v1\/workspaces\/[^/]+\/channels$/,
      reach: async (page, names) => {
        await selectWorkspace(page, names.one);
        await sidebar(page).getByLabel('New channel name').fill('made-later');
        await sidebar(page).getByLabel('New channel name').press('Enter');
      },
      line: 'Could not create the channel: Server trouble',
      mend: (page) => sidebar(page).getByLabel('New channel name').press('Enter'),
      mended: (page) => channelEntries(page).filter({ hasText: '# made-later' }).waitFor(PATIENCE),
    },
    {
      failing: 'loading the statistics of the administration console',
      method: 'GET',
      path: /^\/api\/v1\/workspaces\/[^/]+\/stats$/,
      reach: async (page, names) => {
        await selectWorkspace(page, names.one);
        await page.locator('header.topbar').getByRole('button', { name: 'Admin', exact: true }).click(PATIENCE);
      },
      line: 'Could not load the workspace statistics: Server trouble',
      mend: (page) => alertWith(page, 'Could not load').getByRole('button', { name: 'Retry' }).click(PATIENCE),
      mended: (page) =>
        page
          .getByRole('dialog', { name: 'Admin console' })
          .getByRole('heading', { name: 'Workspace statistics' })
          .waitFor(PATIENCE),
    },
  ])(
    'says so when $failing fails, and a second try works',
    async ({ method, path, early, reach, line, mend, mended }) => {
      const state = { failing: true };
      const { page, names } = await personWithTwoWorkspaces(
        early ? (page) => failWhile(page, method, path, state) : undefined,
      );
      if (!early) await failWhile(page, method, path, state);
      await reach(page, names);
      await alertWith(page, line).waitFor(PATIENCE);
      expect(await page.getByText('Loading…').count()).toBe(0);

      state.failing = false;
      await mend(page);
      await mended(page, names);
      expect(await alertWith(page, 'Could not').count()).toBe(0);
    },
    SLOW,
  );
});
