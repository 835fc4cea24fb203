// What a person does on the messaging screens, found the way a person (or a screen reader) finds
// it: by role, accessible name and visible text. Every step waits for its condition.
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { AuthResult, Product } from '../harness';
import { uniqueEmail } from '../harness';
import { seedChannel } from '../../testing/seed';
import { identitySetUp } from '../../testing/session';

/** Longest wait for anything the screens do; key work in the page can take a few seconds. */
export const PATIENCE = { timeout: 20_000, interval: 50 };

export const WAITING_FOR_KEY = 'Waiting for the channel owner to share the group key…';
export const KEY_CHANGED = "⚠️ sender's device key changed — verify their identity";
export const DELETED = '⟨deleted⟩';
/** What the channel says while its realtime link is away and being opened again. */
export const RECONNECTING = 'Live updates stopped. Reconnecting…';
export const CANT_DECRYPT = "🔒 can't decrypt this message";

let nameCounter = 0;
/** A workspace or channel name no other test of the run uses. */
export function uniqueName(prefix: string): string {
  nameCounter += 1;
  return `${prefix}-${Date.now().toString(36)}${nameCounter}`;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
/** Matches an element whose whole text is `text`. */
export const exactly = (text: string) => new RegExp(`^\\s*${escapeRegExp(text)}\\s*$`);

export const badge = (page: Page) => page.locator('.pq-badge');
export const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Navigation' });
export const mainColumn = (page: Page) => page.getByRole('main');
export const messageInput = (page: Page) => page.getByLabel('Message text', { exact: true });

/** Waits until this device's identity is set up (the badge names its profile). */
export const identityReady = (page: Page): Promise<void> => identitySetUp(page);

/** A fresh browser context signed in as `auth`, with its device identity set up. */
export async function signedInPage(product: Product, auth: AuthResult): Promise<Page> {
  const page = await product.newPage('/');
  await product.signIn(page, auth.token);
  await identityReady(page);
  return page;
}

/** Reloads the page (the shell lists workspaces only when it is first shown) and waits for the identity. */
export async function reloadSignedIn(page: Page): Promise<void> {
  await page.reload();
  await identityReady(page);
}

export async function selectWorkspace(page: Page, name: string): Promise<void> {
  await sidebar(page).getByRole('button').filter({ hasText: name }).click(PATIENCE);
  await sidebar(page).getByRole('heading', { name: 'Channels', level: 2 }).waitFor(PATIENCE);
}

/** Opens an ordinary channel from the sidebar and waits for its head. */
export async function openChannel(page: Page, name: string): Promise<void> {
  await sidebar(page)
    .getByRole('button')
    .filter({ hasText: `# ${name}` })
    .click(PATIENCE);
  await channelTitle(page, `# ${name}`).waitFor(PATIENCE);
}

export const channelTitle = (page: Page, title: string) =>
  mainColumn(page).getByRole('heading', { level: 2, name: title, exact: true });

/** Waits until the open channel holds its current epoch's secret: the composer is enabled. */
export async function keyReady(page: Page): Promise<void> {
  await messageInput(page).and(page.locator(':enabled')).waitFor(PATIENCE);
}

/** Types a message and sends it with Enter. */
export async function send(page: Page, text: string): Promise<void> {
  await keyReady(page);
  await messageInput(page).fill(text);
  await messageInput(page).press('Enter');
  // The composer empties once the server took the message.
  await expect.poll(() => messageInput(page).inputValue(), PATIENCE).toBe('');
}

/** The timeline entry whose shown text is exactly `text`. */
export const messageRow = (page: Page, text: string): Locator =>
  page.locator('.timeline .msg').filter({ has: page.locator('.msg-body', { hasText: exactly(text) }) });

export const isMine = (row: Locator) => row.evaluate((el) => el.classList.contains('mine'));

/** Two people with devices in one channel that Alice created; Bob is a member before any key exists. */
export interface TwoMembers {
  alice: AuthResult;
  bob: AuthResult;
  a: Page;
  b: Page;
  workspaceName: string;
  channelName: string;
  channelId: string;
}

export interface TwoMembersOptions {
  /** Bob opens the channel too and holds the key (the default). */
  bobOpens?: boolean;
  /** Signs Bob in on a page of its own making (by default a fresh context, as `signedInPage`). */
  bobPage?: (bob: AuthResult) => Promise<Page>;
}

/**
 * Alice and Bob signed in, each in their own browser context, in a channel Alice created with Bob
 * added. Alice opens it first, which makes the channel's key and wraps it for both devices; with
 * `bobOpens` Bob then opens it too and holds the key.
 */
export async function twoMembersInChannel(
  product: Product,
  { bobOpens = true, bobPage = (bob) => signedInPage(product, bob) }: TwoMembersOptions = {},
): Promise<TwoMembers> {
  const [alice, bob] = await Promise.all([
    product.register(uniqueEmail('alice'), 'Alice'),
    product.register(uniqueEmail('bob'), 'Bob'),
  ]);
  const workspaceName = uniqueName('team');
  const channelName = uniqueName('general');
  const { channel } = await seedChannel(product.api, alice, { workspace: workspaceName, channel: channelName }, [
    bob.user.email,
  ]);
  const [a, b] = await Promise.all([signedInPage(product, alice), bobPage(bob)]);
  await selectWorkspace(a, workspaceName);
  await openChannel(a, channelName);
  await keyReady(a);
  if (bobOpens) {
    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    await keyReady(b);
  }
  return { alice, bob, a, b, workspaceName, channelName, channelId: channel.id };
}
