// The product in its desktop window: one person in the real program's window (WebKit, on the
// development server), the other in Chromium, doing what people do.
import { randomBytes } from 'node:crypto';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Channel, FileRecord, Workspace } from '../wire/records';
import { uniqueEmail, useProduct } from './harness';
import type { DesktopWindow, Find } from '../testing/desktopWindow';
import { useDesktopWindow } from './support/desktopWindow';
import { EMOJI_PROBE, greyEmoji, type EmojiDrawing } from './support/emoji';
import {
  PATIENCE,
  badge,
  keyReady,
  messageRow,
  openChannel,
  reloadSignedIn,
  selectWorkspace,
  send,
  signedInPage,
  uniqueName,
} from './support/messaging';
import { SIGNED_IN_BADGE, TOKEN_ENTRY } from '../testing/session';
import { seedChannel } from '../testing/seed';
import { Keys } from '../testing/webdriver';

// The window types key by key through its driver and runs the signature scheme in script, so
// its tests take longer than the browser's; their time limits say so.
const product = useProduct();
const desktop = useDesktopWindow(product);

const id = encodeURIComponent;
const PASSWORD = 'window test password';
const IDENTITY = '🔒 End-to-End · STRONG · ML-KEM/ML-DSA';
const LOCKED_IDENTITY = `${IDENTITY} · Keys Encrypted`;

// What the window shows, found as in the browser tests.
const SIDEBAR = 'nav.sidebar';
const BADGE: Find = { css: '.pq-badge' };
const MESSAGE_INPUT: Find = { label: 'Message text' };
const row = (text: string): Find => ({ css: '.timeline .msg', has: { css: '.msg-body', text } });
const reactButton = (text: string): Find => ({ role: 'button', name: 'React', within: row(text) });

async function registerInWindow(win: DesktopWindow, name: string, email: string, passphrase?: string) {
  await win.click({ role: 'tab', name: 'Register' });
  await win.fill({ label: 'Display name' }, name);
  await win.fill({ label: 'Email' }, email);
  await win.fill({ label: 'Password' }, PASSWORD);
  if (passphrase !== undefined) await win.fill({ label: 'Key passphrase' }, passphrase);
  await win.click({ role: 'button', name: 'Create account', within: 'form.card.auth' });
}

async function badgeOnceReady(win: DesktopWindow): Promise<string> {
  await win.waitFor({ ...BADGE, hasText: SIGNED_IN_BADGE });
  return win.textOf(BADGE);
}

async function selectWorkspaceInWindow(win: DesktopWindow, name: string) {
  await win.click({ role: 'button', within: SIDEBAR, hasText: name });
  await win.waitFor({ role: 'heading', name: 'Channels', within: SIDEBAR });
}

async function openChannelInWindow(win: DesktopWindow, name: string) {
  await win.click({ role: 'button', within: SIDEBAR, hasText: `# ${name}` });
  await win.waitFor({ role: 'heading', name: `# ${name}`, within: 'main' });
}

async function sendInWindow(win: DesktopWindow, text: string) {
  await win.fill(MESSAGE_INPUT, text);
  await win.press(MESSAGE_INPUT, Keys.Enter);
  // The composer empties once the server took the message.
  await expect.poll(() => win.valueOf(MESSAGE_INPUT), PATIENCE).toBe('');
}

/** Every message as the person reads it: text, time of day, state and reaction count. */
const timelineInWindow = (win: DesktopWindow) => win.textsOf({ css: '.timeline .msg' });
const timelineInBrowser = (page: Page) =>
  page.locator('.timeline .msg').evaluateAll((els) => els.map((el) => el.textContent));

const devicesOf = (email: string) => product.server.admin.findUser(email)!.devices.length;

describe('the desktop window and a browser', () => {
  it('make a channel, talk both ways, react, carry an encrypted file, and the window restores its session on reload', async () => {
    const wendyEmail = uniqueEmail('wendy');
    const carl = await product.register(uniqueEmail('carl'), 'Carl');
    const [win, c] = await Promise.all([desktop.open(), signedInPage(product, carl)]);

    // Wendy registers in the window without a key passphrase.
    await registerInWindow(win, 'Wendy', wendyEmail);
    expect(await badgeOnceReady(win)).toBe(IDENTITY);
    expect(await badge(c).textContent()).toBe(IDENTITY);

    // She makes a workspace and a channel, and adds Carl by e-mail.
    const workspaceName = uniqueName('team');
    const channelName = uniqueName('general');
    await win.fill({ label: 'New workspace name' }, workspaceName);
    await win.press({ label: 'New workspace name' }, Keys.Enter);
    await win.waitFor({ role: 'heading', name: 'Channels', within: SIDEBAR });
    await win.fill({ label: 'New channel name' }, channelName);
    await win.press({ label: 'New channel name' }, Keys.Enter);
    await win.waitFor({ role: 'heading', name: `# ${channelName}`, within: 'main' });
    await win.fill({ label: 'Add member by email' }, carl.user.email);
    await win.press({ label: 'Add member by email' }, Keys.Enter);
    const added: Find = { css: 'main *', text: `Added ${carl.user.email} and shared the group key.` };
    await win.waitFor(added);
    expect(await win.valueOf({ label: 'Add member by email' })).toBe('');
    // The line goes a moment later, and every row below it moves up: a click on a row while that
    // happens can go down on one element and up on another, and then clicks nothing.
    await win.waitFor(added, { gone: true });
    expect(await win.attributeOf(MESSAGE_INPUT, 'placeholder')).toBe(`Message #${channelName}`);

    // Carl was added after his screen listed his workspaces.
    await reloadSignedIn(c);
    await selectWorkspace(c, workspaceName);
    await openChannel(c, channelName);
    await keyReady(c);

    // Messages both ways. The window's keyboard types no characters outside the Basic
    // Multilingual Plane, so Wendy's text keeps to it; Carl's emoji reach the window.
    const fromWendy = 'Hello Carl — привет from the desktop window';
    const fromCarl = 'Hi Wendy 🔑👋 reading you in Chromium';
    await sendInWindow(win, fromWendy);
    await messageRow(c, fromWendy).waitFor(PATIENCE);
    await send(c, fromCarl);
    await win.waitFor(row(fromCarl));
    await win.waitFor(row(fromWendy));
    expect(await win.evaluate(row(fromWendy), 'return arguments[0].classList.contains("mine");')).toBe(true);
    expect(await win.evaluate(row(fromCarl), 'return arguments[0].classList.contains("mine");')).toBe(false);

    // Reactions both ways, pushed to the other side.
    await messageRow(c, fromWendy).getByRole('button', { name: 'React' }).click();
    await expect.poll(() => win.textOf(reactButton(fromWendy)), PATIENCE).toBe('👍 1');
    await win.click(reactButton(fromCarl));
    await expect
      .poll(() => messageRow(c, fromCarl).getByRole('button', { name: 'React' }).textContent(), PATIENCE)
      .toBe('👍 1');

    // An encrypted file chosen in the window's file chooser arrives byte for byte in Chromium.
    const marker = 'VELMIO-WINDOW-PLAINTEXT';
    const plain = Buffer.concat([Buffer.from(marker), randomBytes(2 * 65536 + 777), Buffer.from(marker)]);
    const fileName = 'window-upload.bin';
    const filePath = join(win.home, fileName);
    await writeFile(filePath, plain);
    await win.chooseFile({ css: '.composer input[type="file"]' }, filePath);
    await win.waitFor({ css: '.file-chip' });
    const workspaces = await product.api<Workspace[]>('GET', '/workspaces', undefined, carl.token);
    const workspaceId = workspaces.find((w) => w.name === workspaceName)!.id;
    const [channel] = await product.api<Channel[]>(
      'GET',
      `/workspaces/${id(workspaceId)}/channels`,
      undefined,
      carl.token,
    );
    const [record] = await product.api<FileRecord[]>(
      'GET',
      `/channels/${id(channel!.id)}/files`,
      undefined,
      carl.token,
    );
    expect(await win.textOf({ css: '.file-chip' })).toBe(`🔒 encrypted file · ${record!.size_bytes} B`);
    const held = Buffer.from(
      await (
        await fetch(`${product.server.url}/api/v1/files/${id(record!.id)}`, {
          headers: { authorization: `Bearer ${carl.token}` },
        })
      ).arrayBuffer(),
    );
    expect(held.includes(Buffer.from(marker))).toBe(false);

    // Carl's files load when he opens the channel.
    await reloadSignedIn(c);
    await selectWorkspace(c, workspaceName);
    await openChannel(c, channelName);
    await keyReady(c);
    expect(await c.locator('.file-chip').textContent()).toBe(await win.textOf({ css: '.file-chip' }));
    const [download] = await Promise.all([c.waitForEvent('download', PATIENCE), c.locator('.file-chip').click()]);
    expect(download.suggestedFilename()).toBe(fileName);
    expect(Buffer.compare(await readFile((await download.path())!), plain)).toBe(0);

    // Every message, and the lists and the channel's head around them, read the same in the
    // window as in the browser.
    await messageRow(c, fromCarl).waitFor(PATIENCE);
    const shown = await timelineInBrowser(c);
    expect(shown).toHaveLength(2);
    expect(await timelineInWindow(win)).toEqual(shown);
    for (const css of ['nav.sidebar', '.channel-id', '.files-strip']) {
      expect(await win.textOf({ css })).toBe(await c.locator(css).textContent());
    }

    // A reload of the window restores the session: the same device, its key and the messages.
    await win.reload();
    expect(await badgeOnceReady(win)).toBe(IDENTITY);
    await selectWorkspaceInWindow(win, workspaceName);
    await openChannelInWindow(win, channelName);
    await win.waitFor(row(fromCarl));
    await expect.poll(() => timelineInWindow(win), PATIENCE).toEqual(shown);
    expect(await win.textOf({ css: '.file-chip' })).toBe(`🔒 encrypted file · ${record!.size_bytes} B`);
    expect(await win.isEnabled(MESSAGE_INPUT)).toBe(true);
    expect(devicesOf(wendyEmail)).toBe(1);
  }, 240_000);

  it('saves a file whose name holds line breaks, under that name with "_" in their place', async () => {
    const [wendy, carl] = await Promise.all([
      product.register(uniqueEmail('wendy'), 'Wendy'),
      product.register(uniqueEmail('carl'), 'Carl'),
    ]);
    // Wendy's window restores her session and makes its device before Carl shares the key.
    const win = await desktop.open();
    await win.session.execute('localStorage.setItem(arguments[0], arguments[1]);', TOKEN_ENTRY, wendy.token);
    await win.reload();
    await badgeOnceReady(win);
    const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
    await seedChannel(product.api, carl, names, [wendy.user.email]);
    const c = await signedInPage(product, carl);
    await selectWorkspace(c, names.workspace);
    await openChannel(c, names.channel);
    await keyReady(c);
    const body = Buffer.from('minutes of the meeting\n');
    await c
      .locator('.composer input[type="file"]')
      .setInputFiles({ name: 'minutes\r\nof\nmeeting.txt', mimeType: 'text/plain', buffer: body });
    await c.locator('.file-chip').waitFor(PATIENCE);

    // The window lists its workspaces when first shown: the new one after a reload.
    await win.reload();
    await badgeOnceReady(win);
    await selectWorkspaceInWindow(win, names.workspace);
    await openChannelInWindow(win, names.channel);
    await expect.poll(() => win.isEnabled(MESSAGE_INPUT), PATIENCE).toBe(true);
    await win.click({ css: '.file-chip' });
    await expect.poll(() => readdir(win.downloads), PATIENCE).toEqual(['minutes__of_meeting.txt']);
    await expect
      .poll(() => readFile(join(win.downloads, 'minutes__of_meeting.txt'), 'utf8'), PATIENCE)
      .toBe(body.toString());
  }, 240_000);

  it('draws emoji in colour, smileys too, not as the empty box of a missing character', async () => {
    const win = await desktop.open();
    await win.waitFor({ role: 'tab', name: 'Register' });
    const drawing = await win.session.execute<EmojiDrawing>(EMOJI_PROBE);
    expect(drawing.lockDiffersFromMissing).toBe(true);
    expect(greyEmoji(drawing)).toEqual([]);
  }, 120_000);

  it('locks the device keys under a key passphrase, and opens them again only with it', async () => {
    const email = uniqueEmail('petra');
    const win = await desktop.open();
    await registerInWindow(win, 'Petra', email, '  correct horse  ');
    expect(await badgeOnceReady(win)).toBe(LOCKED_IDENTITY);

    // A restored session has no passphrase: the locked keys stay locked.
    await win.reload();
    await win.waitFor({ role: 'button', name: 'Sign out' });
    expect(await win.textOf(BADGE)).toBe('initializing secure identity…');

    // Signing in again with the passphrase opens the stored identity; no new device is made.
    await win.click({ role: 'button', name: 'Sign out' });
    await win.fill({ label: 'Email' }, email);
    await win.fill({ label: 'Password' }, PASSWORD);
    await win.fill({ label: 'Key passphrase' }, 'correct horse');
    await win.click({ role: 'button', name: 'Sign in', within: 'form.card.auth' });
    expect(await badgeOnceReady(win)).toBe(LOCKED_IDENTITY);
    expect(devicesOf(email)).toBe(1);
  }, 120_000);
});
