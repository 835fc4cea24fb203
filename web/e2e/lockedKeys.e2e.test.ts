import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct, type AuthResult } from './harness';
import { PATIENCE, badge, messageRow, openChannel, selectWorkspace, send, uniqueName } from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

const PASSWORD = 'long enough password';
const PASSPHRASE = 'correct horse battery staple';
const UNLOCKED = '🔒 End-to-End · STRONG · ML-KEM/ML-DSA · Keys Encrypted';
const KEYS_LOCKED = 'Your keys are locked. Enter your key passphrase to unlock them.';
const REFUSED = 'That passphrase does not unlock your keys.';

const prompt = (page: Page) => page.getByRole('form', { name: 'Unlock your keys' });

async function signIn(page: Page, email: string, passphrase: string): Promise<void> {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Key passphrase').fill(passphrase);
  await page.getByLabel('Key passphrase').press('Enter');
}

async function unlock(page: Page, passphrase: string): Promise<void> {
  await prompt(page).getByLabel('Key passphrase').fill(passphrase);
  await prompt(page).getByLabel('Key passphrase').press('Enter');
}

/** What local storage holds of the user's device identity: its sealed entry, exactly as stored. */
const storedIdentity = (page: Page, userId: string) =>
  page.evaluate((entry) => localStorage.getItem(entry), `velmio.identity.${userId}`);

/**
 * Lena, signed in with a key passphrase, so her device keys are stored locked, in a channel of her
 * own where she has written a message.
 */
async function lenaWithLockedKeys() {
  const email = uniqueEmail('lena');
  const lena: AuthResult = await product.register(email, 'Lena', PASSWORD);
  const names = { workspace: uniqueName('team'), channel: uniqueName('vault') };
  await seedChannel(product.api, lena, names, []);
  const page = await product.newPage('/');
  await signIn(page, email, PASSPHRASE);
  await expect.poll(() => badge(page).textContent(), PATIENCE).toBe(UNLOCKED);
  await selectWorkspace(page, names.workspace);
  await openChannel(page, names.channel);
  await send(page, 'written before the lock');
  const devices = () => product.server.admin.findUser(email)!.devices.map((d) => d.id);
  const stored = await storedIdentity(page, lena.user.id);
  expect(stored).toMatch(/^\{"seal":/);
  return { lena, email, names, page, devices, deviceIds: devices(), stored };
}

/** Refused, asked again, and the stored keys untouched; then the right passphrase opens the channel. */
async function refusedThenOpened(situation: Awaited<ReturnType<typeof lenaWithLockedKeys>>): Promise<void> {
  const { lena, names, page, devices, deviceIds, stored } = situation;
  await prompt(page).getByRole('alert').filter({ hasText: REFUSED }).waitFor(PATIENCE);
  expect(await prompt(page).textContent()).toContain(KEYS_LOCKED);
  expect(await prompt(page).getByLabel('Key passphrase').inputValue()).toBe('');
  expect(await badge(page).textContent()).toBe('initializing secure identity…');
  expect(await storedIdentity(page, lena.user.id)).toBe(stored);
  expect(devices()).toEqual(deviceIds);

  await unlock(page, PASSPHRASE);
  await prompt(page).waitFor({ ...PATIENCE, state: 'detached' });
  await expect.poll(() => badge(page).textContent(), PATIENCE).toBe(UNLOCKED);
  await selectWorkspace(page, names.workspace);
  await openChannel(page, names.channel);
  await messageRow(page, 'written before the lock').waitFor(PATIENCE);
  expect(await storedIdentity(page, lena.user.id)).toBe(stored);
  expect(devices()).toEqual(deviceIds);
}

describe('device keys locked with a passphrase', () => {
  it('after a reload the page asks for the passphrase, refuses a wrong one and opens the channel with the right one', async () => {
    const situation = await lenaWithLockedKeys();
    const { page } = situation;
    await page.reload();
    await prompt(page).waitFor(PATIENCE);
    expect(await prompt(page).textContent()).toContain(KEYS_LOCKED);
    expect(await prompt(page).getByRole('alert').count()).toBe(0);

    await unlock(page, 'not the passphrase');
    await refusedThenOpened(situation);
  }, 120_000);

  it('a wrong passphrase typed at sign-in is refused and asked for again', async () => {
    const situation = await lenaWithLockedKeys();
    const { page, email } = situation;
    await page.getByRole('button', { name: 'Sign out' }).click();
    await signIn(page, email, 'not the passphrase');
    await refusedThenOpened(situation);
  }, 120_000);
});
