import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import {
  PATIENCE,
  badge,
  WAITING_FOR_KEY,
  keyReady,
  mainColumn,
  messageInput,
  messageRow,
  openChannel,
  reloadSignedIn,
  selectWorkspace,
  send,
  signedInPage,
  twoMembersInChannel,
  uniqueName,
} from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

/**
 * The epoch-key posts a page has had answered, counted as their answers come: Chromium reports
 * some requests whose answer the page had as aborted, not as finished.
 */
function epochKeyPosts(page: Page): string[] {
  const posts: string[] = [];
  page.on('response', (response) => {
    const request = response.request();
    if (request.method() === 'POST' && new URL(request.url()).pathname.endsWith('/epoch-keys'))
      posts.push(request.url());
  });
  return posts;
}

describe('a second device', () => {
  it('waits for the key until a creator’s device opens the channel, then reads the whole history and writes', async () => {
    const { alice, bob, a, b, workspaceName, channelName } = await twoMembersInChannel(product);
    await send(a, 'before the new devices');
    await send(b, 'bob was here first');
    await messageRow(a, 'bob was here first').waitFor(PATIENCE);

    // Alice and Bob each sign in on another device; neither device holds the key, so both wait,
    // Alice's as well although she created the channel.
    const [a2, b2] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
    for (const page of [a2, b2]) {
      await selectWorkspace(page, workspaceName);
      await openChannel(page, channelName);
      await mainColumn(page).getByText(WAITING_FOR_KEY, { exact: true }).waitFor(PATIENCE);
      expect(await messageInput(page).isDisabled()).toBe(true);
    }
    // Alice's new device made no key of its own: her first device and Bob still read each other.
    await send(b, 'still one key');
    await messageRow(a, 'still one key').waitFor(PATIENCE);

    // Alice opens the channel again on her first device, which wraps the key for both new devices.
    const posts = epochKeyPosts(a);
    await reloadSignedIn(a);
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    await keyReady(a);
    await expect.poll(() => posts.length, PATIENCE).toBe(1);

    // Her next message brings the waiting devices to look for the key again.
    await send(a, 'welcome, new devices');
    for (const page of [a2, b2]) {
      await keyReady(page);
      await mainColumn(page)
        .getByText(WAITING_FOR_KEY)
        .waitFor({ ...PATIENCE, state: 'detached' });
      for (const text of ['before the new devices', 'bob was here first', 'still one key', 'welcome, new devices']) {
        await messageRow(page, text).waitFor(PATIENCE);
      }
    }
    await send(a2, 'from alice’s second device');
    await send(b2, 'from bob’s second device');
    for (const page of [a, b, a2, b2]) {
      await messageRow(page, 'from alice’s second device').waitFor(PATIENCE);
      await messageRow(page, 'from bob’s second device').waitFor(PATIENCE);
    }

    // Opening the channel again shares nothing more: every listed device has the key.
    await reloadSignedIn(a);
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    await send(a, 'and once more from the first device');
    await messageRow(b2, 'and once more from the first device').waitFor(PATIENCE);
    expect(posts).toHaveLength(1);
  }, 120_000);
});

/**
 * What a copy of the page's profile gives away: every local-storage entry, each sealed one opened
 * with the installation storage key that IndexedDB holds, as whoever copies the profile's files can.
 */
function openProfile(page: Page): Promise<Record<string, string>> {
  return page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const open = indexedDB.open('velmio-secure-store');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const key = await new Promise<CryptoKey>((resolve, reject) => {
      const get = db.transaction('keys').objectStore('keys').get('storage-key');
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    });
    const bytes = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const opened: Record<string, string> = {};
    for (let i = 0; i < localStorage.length; i++) {
      const entry = localStorage.key(i)!;
      const value = localStorage.getItem(entry)!;
      if (!value.startsWith('{"seal":')) {
        opened[entry] = value;
        continue;
      }
      const { seal } = JSON.parse(value);
      const plain = await crypto.subtle.decrypt(
        {
          name: 'AES-GCM',
          iv: bytes(seal.nonce_b64),
          additionalData: new TextEncoder().encode(`velmio/at-rest|${entry}`),
        },
        key,
        bytes(seal.ct_b64),
      );
      opened[entry] = new TextDecoder().decode(plain);
    }
    return opened;
  });
}

describe('a copied profile', () => {
  it('gives away the cached channel key of a user without a passphrase, and nothing of a user with one', async () => {
    const password = 'long enough password';
    const lena = await product.register(uniqueEmail('lena'), 'Lena', password);
    const bob = await product.register(uniqueEmail('bob'), 'Bob');
    const names = { workspace: uniqueName('team'), channel: uniqueName('vault') };
    const { channel } = await seedChannel(product.api, lena, names, [bob.user.email]);

    // Lena signs in with a key passphrase, so her device keys are stored locked, and opens the
    // channel first, which makes its key for both devices. Bob has no passphrase.
    const b = await signedInPage(product, bob);
    const a = await product.newPage('/');
    await a.getByLabel('Email').fill(lena.user.email);
    await a.getByLabel('Password', { exact: true }).fill(password);
    await a.getByLabel('Key passphrase').fill('correct horse battery staple');
    await a.getByLabel('Key passphrase').press('Enter');
    await expect.poll(() => badge(a).textContent(), PATIENCE).toMatch(/ · Keys Encrypted$/);
    await selectWorkspace(a, names.workspace);
    await openChannel(a, names.channel);
    await keyReady(a);
    await selectWorkspace(b, names.workspace);
    await openChannel(b, names.channel);
    await send(a, 'sealed at rest');
    await messageRow(b, 'sealed at rest').waitFor(PATIENCE);

    const cached = (userId: string) => `velmio.ges.${userId}.${channel.id}.${channel.current_epoch}`;
    const [lenasProfile, bobsProfile] = await Promise.all([openProfile(a), openProfile(b)]);
    const secret = bobsProfile[cached(bob.user.id)]!;
    expect(secret).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(JSON.parse(lenasProfile[cached(lena.user.id)]!)).toEqual({
      enc: { v: 1, nonce_b64: expect.any(String), ct_b64: expect.any(String) },
    });
    expect(JSON.parse(lenasProfile[`velmio.identity.${lena.user.id}`]!)).toEqual({ enc: expect.any(Object) });
    expect(JSON.stringify(lenasProfile)).not.toContain(secret);
  }, 120_000);
});
