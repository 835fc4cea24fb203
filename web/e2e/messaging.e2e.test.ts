import { readFile } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Channel, FileRecord, Message, Workspace } from '../wire/records';
import { uniqueEmail, useProduct } from './harness';
import {
  CANT_DECRYPT,
  DELETED,
  KEY_CHANGED,
  PATIENCE,
  WAITING_FOR_KEY,
  badge,
  channelTitle,
  isMine,
  keyReady,
  mainColumn,
  messageInput,
  messageRow,
  openChannel,
  reloadSignedIn,
  selectWorkspace,
  send,
  sidebar,
  signedInPage,
  twoMembersInChannel,
  uniqueName,
} from './support/messaging';
import { SenderChain, postEnvelope, seedChannel, seedMember, shareEpochSecret } from '../testing/seed';

const product = useProduct();

const id = encodeURIComponent;

/** What the server keeps of a channel's messages, as a member sees it over REST. */
const storedMessages = (channelId: string, token: string) =>
  product.api<Message[]>('GET', `/channels/${id(channelId)}/messages`, undefined, token);

describe('a channel shared by two people', () => {
  it('is made in the screens, its key is shared by adding the other by e-mail, and both read each other', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const bob = await product.register(uniqueEmail('bob'), 'Bob');
    const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
    const workspaceName = uniqueName('team');
    const channelName = uniqueName('general');

    await a.getByLabel('New workspace name', { exact: true }).fill(workspaceName);
    await a.getByLabel('New workspace name', { exact: true }).press('Enter');
    await sidebar(a).getByRole('heading', { name: 'Channels', level: 2 }).waitFor(PATIENCE);
    await a.getByLabel('New channel name', { exact: true }).fill(channelName);
    await a.getByLabel('New channel name', { exact: true }).press('Enter');
    await channelTitle(a, `# ${channelName}`).waitFor(PATIENCE);
    await keyReady(a);

    await a.getByLabel('Add member by email', { exact: true }).fill(bob.user.email);
    await a.getByLabel('Add member by email', { exact: true }).press('Enter');
    await mainColumn(a)
      .getByText(`Added ${bob.user.email} and shared the group key.`, { exact: true })
      .waitFor(PATIENCE);
    expect(await a.getByLabel('Add member by email', { exact: true }).inputValue()).toBe('');

    // Bob was added after his shell listed his workspaces.
    await reloadSignedIn(b);
    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    await keyReady(b);
    expect(await messageInput(b).getAttribute('placeholder')).toBe(`Message #${channelName}`);

    const fromAlice = 'Hello Bob — ключ 🔑 works';
    const fromBob = 'Hi Alice, reading you loud and clear';
    await send(a, fromAlice);
    await messageRow(b, fromAlice).waitFor(PATIENCE);
    await send(b, fromBob);
    await messageRow(a, fromBob).waitFor(PATIENCE);
    await messageRow(b, fromBob).waitFor(PATIENCE);
    await messageRow(a, fromAlice).waitFor(PATIENCE);

    // Own messages sit at the right, the other's at the left, on both sides.
    expect(await isMine(messageRow(a, fromAlice))).toBe(true);
    expect(await isMine(messageRow(a, fromBob))).toBe(false);
    expect(await isMine(messageRow(b, fromBob))).toBe(true);
    expect(await isMine(messageRow(b, fromAlice))).toBe(false);

    // The server holds signed ciphertext only.
    const workspaces = await product.api<Workspace[]>('GET', '/workspaces', undefined, bob.token);
    const ws = workspaces.find((w) => w.name === workspaceName)!;
    const [channel] = await product.api<Channel[]>('GET', `/workspaces/${id(ws.id)}/channels`, undefined, bob.token);
    const stored = await storedMessages(channel!.id, bob.token);
    expect(stored.map((m) => [m.sender_id, m.envelope?.mode])).toEqual([
      [bob.user.id, 'group'],
      [alice.user.id, 'group'],
    ]);
    const storedText = JSON.stringify(stored);
    for (const secret of ['Hello Bob', 'ключ', 'loud and clear']) expect(storedText).not.toContain(secret);
  });

  it('keeps a member who opened it before the key was shared waiting, until a message brings the key', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const bob = await product.register(uniqueEmail('bob'), 'Bob');
    const workspaceName = uniqueName('team');
    const channelName = uniqueName('early');
    await seedChannel(product.api, alice, { workspace: workspaceName, channel: channelName }, [bob.user.email]);
    const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);

    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    await mainColumn(b).getByText(WAITING_FOR_KEY, { exact: true }).waitFor(PATIENCE);
    expect(await messageInput(b).isDisabled()).toBe(true);
    expect(await messageInput(b).getAttribute('placeholder')).toBe('group key not ready…');

    // The creator opens the channel: its key is made and wrapped for both devices.
    await selectWorkspace(a, workspaceName);
    await openChannel(a, channelName);
    await send(a, 'first light');

    await messageRow(b, 'first light').waitFor(PATIENCE);
    await keyReady(b);
    await mainColumn(b)
      .getByText(WAITING_FOR_KEY)
      .waitFor({ ...PATIENCE, state: 'detached' });
    await send(b, 'got the key');
    await messageRow(a, 'got the key').waitFor(PATIENCE);
  });

  it('pushes reactions and timed deletions to both sides as they happen', async () => {
    const { a, b, channelId, alice } = await twoMembersInChannel(product);
    const posted: Array<Record<string, unknown>> = [];
    a.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname.endsWith('/messages')) posted.push(r.postDataJSON());
    });

    await send(a, 'no timer on this one');
    await a.getByLabel('Expiration', { exact: true }).selectOption({ label: '30s' });
    await send(a, 'this one self-destructs');
    await messageRow(b, 'this one self-destructs').waitFor(PATIENCE);
    await messageRow(b, 'no timer on this one').waitFor(PATIENCE);
    // The timer choice stays for the next message.
    expect(await a.getByLabel('Expiration', { exact: true }).inputValue()).toBe('30');

    // Bob's thumbs-up is counted in Alice's view without her doing anything.
    await messageRow(b, 'no timer on this one').getByRole('button', { name: 'React' }).click();
    const alicesReact = messageRow(a, 'no timer on this one').getByRole('button', { name: 'React' });
    await expect.poll(() => alicesReact.textContent(), PATIENCE).toBe('👍 1');
    expect(await messageRow(a, 'this one self-destructs').getByRole('button', { name: 'React' }).textContent()).toBe(
      '👍',
    );

    // Only the timed message asks the server to delete it, after 30 seconds; the server's clock is
    // then moved on instead of waiting.
    expect(posted.map((body) => body.expiry_secs)).toEqual([undefined, 30]);
    expect('expiry_secs' in posted[0]!).toBe(false);
    expect(product.server.admin.advanceClock(30).expired).toBe(1);
    for (const page of [a, b]) {
      const gone = messageRow(page, DELETED);
      await gone.waitFor(PATIENCE);
      expect(await gone.locator('.pill.warn').textContent()).toBe('server_ciphertext_deleted');
      await messageRow(page, 'this one self-destructs').waitFor({ ...PATIENCE, state: 'detached' });
      expect(await messageRow(page, 'no timer on this one').locator('.pill.warn').count()).toBe(0);
    }
    const stored = await storedMessages(channelId, alice.token);
    expect(stored.map((m) => m.state)).toEqual(['server_ciphertext_deleted', 'active']);
  });

  it('carries an encrypted file from one member to the other byte for byte; the server sees only ciphertext', async () => {
    const { a, b, alice, workspaceName, channelName, channelId } = await twoMembersInChannel(product, {
      bobOpens: false,
    });
    const marker = 'VELMIO-PLAINTEXT-MARKER';
    // Three chunks and a short tail, with a marker the ciphertext must not show anywhere.
    const plain = Buffer.alloc(3 * 65536 + 1234);
    for (let i = 0; i < plain.length; i++) plain[i] = marker.charCodeAt(i % marker.length);
    const fileName = 'quarterly-secret-plan.bin';

    // The upload's body as the page hands it to the browser (an upload goes as an XMLHttpRequest,
    // whose progress shows): a Blob, whose bytes the browser's request events do not carry.
    await a.evaluate(() => {
      const w = window as unknown as { __uploads: Promise<string>[] };
      w.__uploads = [];
      const uploads = new WeakSet<XMLHttpRequest>();
      const { open, send } = XMLHttpRequest.prototype;
      XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, method: string, url: string | URL) {
        if (method === 'POST' && String(url).endsWith('/files')) uploads.add(this);
        return open.call(this, method, url, true);
      };
      XMLHttpRequest.prototype.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
        if (uploads.has(this)) w.__uploads.push(body instanceof Blob ? body.text() : Promise.resolve(String(body)));
        return send.call(this, body);
      };
    });
    await a
      .locator('.composer input[type="file"]')
      .setInputFiles({ name: fileName, mimeType: 'application/octet-stream', buffer: plain });
    const aliceChip = a.locator('.file-chip');
    await aliceChip.waitFor(PATIENCE);

    const [record] = await product.api<FileRecord[]>('GET', `/channels/${id(channelId)}/files`, undefined, alice.token);
    expect(await aliceChip.textContent()).toBe(`🔒 encrypted file · ${record!.size_bytes} B`);
    expect(await aliceChip.getAttribute('title')).toBe('decrypt & download');

    // Bob opens the channel after the upload, so his file list has it.
    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    await keyReady(b);
    const [download] = await Promise.all([b.waitForEvent('download', PATIENCE), b.locator('.file-chip').click()]);
    expect(download.suggestedFilename()).toBe(fileName);
    expect(Buffer.compare(await readFile((await download.path())!), plain)).toBe(0);

    // What crossed the wire and what the server keeps: no name, no plaintext.
    const held = Buffer.from(
      await (
        await fetch(`${product.server.url}/api/v1/files/${id(record!.id)}`, {
          headers: { authorization: `Bearer ${alice.token}` },
        })
      ).arrayBuffer(),
    );
    expect(held.length).toBe(record!.size_bytes);
    expect(held.includes(Buffer.from(marker))).toBe(false);
    const uploads = await a.evaluate(() =>
      Promise.all((window as unknown as { __uploads: Promise<string>[] }).__uploads),
    );
    expect(uploads).toHaveLength(1);
    expect(JSON.parse(uploads[0]!)).toEqual({ envelope: record!.envelope, ciphertext_b64: held.toString('base64') });
    for (const text of [JSON.stringify(record), uploads[0]!]) {
      expect(text).not.toContain(fileName);
      expect(text).not.toContain(marker);
      expect(text).not.toContain(plain.subarray(0, 3 * 1024).toString('base64'));
    }
  });
});

describe('direct messages', () => {
  const dmInput = (page: Page) => page.getByLabel('Start a direct message by email', { exact: true });
  const dmItems = (page: Page) => sidebar(page).locator('.dm-item');

  async function startDirectMessage(page: Page, text: string) {
    await dmInput(page).fill(text);
    await dmInput(page).press('Enter');
  }

  it('are started by e-mail, reused for the same people, and name the addresses without an account', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const bob = await product.register(uniqueEmail('bob'), 'Bob');
    const workspaceName = uniqueName('team');
    await product.api('POST', '/workspaces', { name: workspaceName }, alice.token);
    const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);
    const channelPosts: string[] = [];
    a.on('request', (r) => {
      if (r.method() === 'POST' && /\/channels$/.test(new URL(r.url()).pathname)) channelPosts.push(r.url());
    });

    await selectWorkspace(a, workspaceName);
    await startDirectMessage(a, bob.user.email);
    await channelTitle(a, 'Bob').waitFor(PATIENCE);
    await keyReady(a);
    expect(await dmItems(a).count()).toBe(1);
    expect(await dmItems(a).locator('.dm-name').textContent()).toBe('Bob');
    expect(await dmItems(a).locator('.dm-avatar').textContent()).toBe('B');
    expect(await messageInput(a).getAttribute('placeholder')).toBe('Message Bob');
    expect(await dmInput(a).inputValue()).toBe('');
    await send(a, 'psst, just between us');

    // The same person again, in capitals and with Alice's own address: the one direct message opens.
    await startDirectMessage(a, `  ${bob.user.email.toUpperCase()}, ${alice.user.email} `);
    await expect.poll(() => dmInput(a).inputValue(), PATIENCE).toBe('');
    expect(await dmItems(a).count()).toBe(1);
    expect(channelPosts).toHaveLength(1);

    // One address has no account: the direct message is made with Bob and the other is named.
    const ghost = uniqueEmail('ghost');
    await startDirectMessage(a, `${bob.user.email}, ${ghost}`);
    const error = sidebar(a).getByRole('alert');
    await expect.poll(() => error.textContent(), PATIENCE).toBe(`No account found for: ${ghost}`);
    await expect.poll(() => dmItems(a).count(), PATIENCE).toBe(2);
    expect(channelPosts).toHaveLength(2);
    // Typing clears the error.
    await dmInput(a).fill('x');
    await error.waitFor({ ...PATIENCE, state: 'detached' });

    // Bob holds the direct message's key from the start and reads it.
    await reloadSignedIn(b);
    await selectWorkspace(b, workspaceName);
    await dmItems(b).first().waitFor(PATIENCE);
    await dmItems(b).filter({ hasText: 'Alice' }).first().click();
    await messageRow(b, 'psst, just between us').waitFor(PATIENCE);
  });

  it('refuses an input without another address', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const workspaceName = uniqueName('team');
    await product.api('POST', '/workspaces', { name: workspaceName }, alice.token);
    const a = await signedInPage(product, alice);
    await selectWorkspace(a, workspaceName);
    for (const text of [alice.user.email, ' , ,  ']) {
      await startDirectMessage(a, text);
      await expect
        .poll(() => sidebar(a).getByRole('alert').textContent(), PATIENCE)
        .toBe('Enter one or more email addresses.');
      expect(await dmItems(a).count()).toBe(0);
    }
  });
});

describe('keys and identities', () => {
  it("warns instead of decrypting when the sender's device key changes on the server", async () => {
    const { a, b, alice, workspaceName, channelName } = await twoMembersInChannel(product);
    await send(a, 'signed with my real key');
    await messageRow(b, 'signed with my real key').waitFor(PATIENCE);

    const [device] = product.server.admin.findUser(alice.user.email)!.devices;
    product.server.admin.replaceDeviceSigKey(device!.id);

    await reloadSignedIn(b);
    await selectWorkspace(b, workspaceName);
    await openChannel(b, channelName);
    const warned = messageRow(b, KEY_CHANGED);
    await warned.waitFor(PATIENCE);
    expect(await messageRow(b, 'signed with my real key').count()).toBe(0);
    expect(await isMine(warned)).toBe(false);
  });

  it('shows a message whose signature does not verify as undecryptable, beside one that does', async () => {
    const reader = await product.register(uniqueEmail('reader'), 'Reader');
    const page = await signedInPage(product, reader);
    const sender = await seedMember(product.api, uniqueEmail('sender'), 'Sender');
    const names = { workspace: uniqueName('ws'), channel: uniqueName('signed') };
    const { channel } = await seedChannel(product.api, sender, names, [reader.user.email]);
    const { secret } = await shareEpochSecret(product.api, sender, channel.id, channel.current_epoch);
    const chain = new SenderChain(sender, channel.id, channel.current_epoch, secret);
    await chain.post(product.api, 'a signature that verifies');
    const { envelope, counter } = chain.seal('a signature that was altered');
    const signature = Buffer.from(envelope.sig_b64, 'base64');
    signature[100]! ^= 1;
    await postEnvelope(
      product.api,
      sender,
      channel.id,
      { ...envelope, sig_b64: signature.toString('base64') },
      counter,
    );

    await reloadSignedIn(page);
    await selectWorkspace(page, names.workspace);
    await openChannel(page, names.channel);
    await messageRow(page, 'a signature that verifies').waitFor(PATIENCE);
    await messageRow(page, CANT_DECRYPT).waitFor(PATIENCE);
    expect(await messageRow(page, 'a signature that was altered').count()).toBe(0);
  });

  it('draws only the rows of a long history that are on screen, in order, and searches all of them', async () => {
    const reader = await product.register(uniqueEmail('reader'), 'Reader');
    const page = await signedInPage(product, reader);
    const sender = await seedMember(product.api, uniqueEmail('sender'), 'Sender');
    const names = { workspace: uniqueName('ws'), channel: uniqueName('long') };
    const { channel } = await seedChannel(product.api, sender, names, [reader.user.email]);
    const { secret } = await shareEpochSecret(product.api, sender, channel.id, channel.current_epoch);
    const chain = new SenderChain(sender, channel.id, channel.current_epoch, secret);
    const total = 150;
    for (let i = 0; i < total; i++) await chain.post(product.api, `note ${i}`);

    await reloadSignedIn(page);
    await selectWorkspace(page, names.workspace);
    await openChannel(page, names.channel);
    const timeline = page.locator('.timeline');
    const drawn = () => page.locator('.timeline .msg .msg-body').allTextContents();
    const notes = (from: number, count: number) => Array.from({ length: count }, (_, i) => `note ${from + i}`);
    // Once the whole history is in and opened (rows shown while it arrives are the oldest arrived
    // so far), the timeline is at the oldest message; the rows drawn are a run from it, far fewer
    // than all.
    await expect.poll(() => timeline.getAttribute('aria-busy'), PATIENCE).toBe('false');
    const atTop = await drawn();
    expect(atTop.length).toBeLessThan(total / 2);
    expect(atTop).toEqual(notes(0, atTop.length));

    // Scrolled to the end, the newest message is the last row, after the ones before it.
    await expect
      .poll(async () => {
        await timeline.evaluate((el) => (el.scrollTop = el.scrollHeight));
        return (await drawn()).at(-1);
      }, PATIENCE)
      .toBe(`note ${total - 1}`);
    const atEnd = await drawn();
    expect(atEnd).toEqual(notes(total - atEnd.length, atEnd.length));

    // The search reaches rows that were not drawn.
    await page.getByLabel('Search messages locally').fill('NOTE 1');
    const found = ['note 1', ...notes(10, 10), ...notes(100, 50)];
    await expect
      .poll(async () => {
        await timeline.evaluate((el) => (el.scrollTop = 0));
        return (await drawn()).slice(0, 12);
      }, PATIENCE)
      .toEqual(found.slice(0, 12));
    await page.getByLabel('Search messages locally').fill('note 7');
    await expect.poll(drawn, PATIENCE).toEqual(['note 7', ...notes(70, 10)]);
    await page.getByLabel('Search messages locally').fill('');
    await expect.poll(async () => (await drawn()).slice(0, 3), PATIENCE).toEqual(notes(0, 3));
  });

  it('opens a passphrase-locked identity with its passphrase and not without it', async () => {
    const email = uniqueEmail('locked');
    const password = 'long enough password';
    const passphrase = 'correct horse battery staple';
    const page = await product.newPage('/');
    await page.getByRole('tab', { name: 'Register' }).click();
    await page.getByLabel('Display name').fill('Lena Locked');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByLabel('Key passphrase').fill(passphrase);
    await page.getByLabel('Key passphrase').press('Enter');
    const unlocked = '🔒 End-to-End · STRONG · ML-KEM/ML-DSA · Keys Encrypted';
    await expect.poll(() => badge(page).textContent(), PATIENCE).toBe(unlocked);
    const devices = () => product.server.admin.findUser(email)!.devices.map((d) => d.id);
    const [deviceId] = devices();
    expect(devices()).toHaveLength(1);

    // A channel to open once the session comes back without the passphrase.
    const token = await page.evaluate(() => localStorage.getItem('velmio.token'));
    const names = { workspace: uniqueName('team'), channel: uniqueName('vault') };
    await seedChannel(product.api, { token: token! }, names, []);

    // The restored session has no passphrase, so the identity set-up fails (and says so on the console).
    const setupFailed = page.waitForEvent('console', {
      ...PATIENCE,
      predicate: (m) => m.text().includes('identity init failed'),
    });
    await page.reload();
    await setupFailed;
    expect(await badge(page).textContent()).toBe('initializing secure identity…');
    await selectWorkspace(page, names.workspace);
    await sidebar(page)
      .getByRole('button')
      .filter({ hasText: `# ${names.channel}` })
      .click();
    await mainColumn(page).getByText('Initializing post-quantum identity…', { exact: true }).waitFor(PATIENCE);
    expect(await badge(page).textContent()).toBe('initializing secure identity…');
    expect(devices()).toEqual([deviceId]);

    // Signing in again with the passphrase opens the same identity; no new device is made.
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByLabel('Key passphrase').fill(passphrase);
    await page.getByLabel('Key passphrase').press('Enter');
    await expect.poll(() => badge(page).textContent(), PATIENCE).toBe(unlocked);
    expect(devices()).toEqual([deviceId]);
  });
});
