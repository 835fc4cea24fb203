import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { AuditEvent, Channel, ChannelDeviceKey, FileRecord, Message, Workspace } from '../wire/records';
import { base64Decode } from '../crypto/encodings';
import { safetyNumber } from '../crypto/safetyNumber';
import { uniqueEmail, useProduct, type AuthResult } from './harness';
import {
  PATIENCE,
  keyReady,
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

const id = encodeURIComponent;
const inspector = (page: Page) => page.getByRole('complementary', { name: 'Channel security' });
const adminButton = (page: Page) => page.locator('header.topbar').getByRole('button', { name: 'Admin', exact: true });
const adminConsole = (page: Page) => page.getByRole('dialog', { name: 'Admin console' });

/** The inspector's safety-number blocks once every number is computed: [device line, number]. */
async function safetyBlocks(page: Page, count: number): Promise<string[][]> {
  const blocks = inspector(page).locator('.safety');
  await expect
    .poll(
      async () => (await blocks.locator('code.sn').allTextContents()).filter((t) => /^(\d{5} ){11}\d{5}$/.test(t)),
      PATIENCE,
    )
    .toHaveLength(count);
  return blocks.evaluateAll((els) =>
    els.map((el) => [el.querySelector('.muted.small')!.textContent!, el.querySelector('code.sn')!.textContent!]),
  );
}

/** The number both sides should show for two devices, from the keys the server lists now. */
async function expectedNumber(viewer: AuthResult, channelId: string, a: string, b: string): Promise<string> {
  const keys = await product.api<ChannelDeviceKey[]>('GET', `/channels/${id(channelId)}/keys`, undefined, viewer.token);
  const [x, y] = [a, b].map((userId) => keys.find((k) => k.user_id === userId)!);
  return safetyNumber(
    base64Decode(x!.kem_public_key_b64),
    base64Decode(x!.sig_public_key_b64),
    x!.user_id,
    base64Decode(y!.kem_public_key_b64),
    base64Decode(y!.sig_public_key_b64),
    y!.user_id,
  );
}

// Two browser contexts, each setting up a post-quantum identity: these take a while on a busy machine.
const SLOW = 120_000;

const deviceOf = (auth: AuthResult) => product.server.admin.findUser(auth.user.email)!.devices[0]!.id;

describe('the channel inspector', () => {
  it(
    'shows both members the same safety number for each other’s device, and a new one once a key is replaced',
    async () => {
      const { alice, bob, a, b, workspaceName, channelName, channelId } = await twoMembersInChannel(product);
      const [aliceDevice, bobDevice] = [deviceOf(alice), deviceOf(bob)];
      const before = await expectedNumber(alice, channelId, alice.user.id, bob.user.id);

      expect(await safetyBlocks(a, 1)).toEqual([[`device ${bobDevice.slice(0, 8)}`, before]]);
      expect(await safetyBlocks(b, 1)).toEqual([[`device ${aliceDevice.slice(0, 8)}`, before]]);
      await inspector(a).getByRole('heading', { level: 3, name: 'Verify members (safety numbers)' }).waitFor();

      // The server now hands out another signature key for Bob's device, as a substituted key would look.
      product.server.admin.replaceDeviceSigKey(bobDevice);
      const after = await expectedNumber(alice, channelId, alice.user.id, bob.user.id);
      expect(after).not.toBe(before);
      await reloadSignedIn(a);
      await selectWorkspace(a, workspaceName);
      await openChannel(a, channelName);
      expect(await safetyBlocks(a, 1)).toEqual([[`device ${bobDevice.slice(0, 8)}`, after]]);
      // Bob's own device still holds its real key: his side keeps the old number, and the two no longer match.
      expect(await safetyBlocks(b, 1)).toEqual([[`device ${aliceDevice.slice(0, 8)}`, before]]);
    },
    SLOW,
  );

  it('shows each profile as the server decides it; the channel’s and the workspace’s minimum both count', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    const names = { base: uniqueName('base-ws'), ultra: uniqueName('ultra-ws') };
    const workspace = (name: string, minProfile: string) =>
      product.api<Workspace>('POST', '/workspaces', { name, min_profile: minProfile }, alice.token);
    const channelIn = (ws: Workspace, name: string, minProfile: string) =>
      product.api<Channel>('POST', `/workspaces/${id(ws.id)}/channels`, { name, min_profile: minProfile }, alice.token);
    const baseWs = await workspace(names.base, 'BASE');
    const secure = await channelIn(baseWs, 'secure', 'STRONG');
    const open = await channelIn(baseWs, 'open', 'BASE');
    const strict = await channelIn(await workspace(names.ultra, 'ULTRA'), 'secure', 'STRONG');
    const page = await signedInPage(product, alice);
    const result = inspector(page).locator('.policy');
    /** Clicks a profile and waits for the server's answer on screen; gives the verdict and explanation. */
    const check = async (channel: Channel, profile: string) => {
      const said = await product.api<{ allowed: boolean; explanation: string }>(
        'GET',
        `/channels/${id(channel.id)}/policy?requested_profile=${profile}`,
        undefined,
        alice.token,
      );
      await inspector(page).getByRole('button', { name: profile, exact: true }).click();
      await result.locator('.muted.small').getByText(said.explanation, { exact: true }).waitFor(PATIENCE);
      const verdict = await result.locator('strong').textContent();
      expect(await result.getAttribute('class')).toBe(said.allowed ? 'policy ok' : 'policy bad');
      expect(verdict).toBe(said.allowed ? 'Allowed' : 'Rejected');
      return `${verdict}: ${said.explanation}`;
    };

    await selectWorkspace(page, names.base);
    await openChannel(page, 'secure');
    expect(await check(secure, 'BASE')).toBe("Rejected: BASE is below this channel's minimum profile STRONG.");
    expect(await check(secure, 'STRONG')).toMatch(/^Allowed: STRONG meets/);
    // The next channel shows the last result until its own first check.
    await openChannel(page, 'open');
    await inspector(page).locator('.kv').getByText('BASE', { exact: true }).waitFor(PATIENCE);
    expect(await result.locator('strong').textContent()).toBe('Allowed');
    expect(await check(open, 'BASE')).toMatch(/^Allowed: /);

    // A STRONG channel in an ULTRA workspace admits ULTRA only.
    await selectWorkspace(page, names.ultra);
    await openChannel(page, 'secure');
    expect(await result.count()).toBe(0);
    expect(await check(strict, 'STRONG')).toMatch(/^Rejected: .*workspace/);
    expect(await check(strict, 'ULTRA')).toMatch(/^Allowed: /);
  });
});

describe('the administration console', () => {
  it(
    'shows the owner the counts of what was done and the recent audit events, and closes by "Close" and by the backdrop',
    async () => {
      product.server.admin.setCapabilities({ features: { messaging: true, admin_console: true, file_sharing: true } });
      const alice = await product.register(uniqueEmail('alice'), 'Alice');
      const bob = await product.register(uniqueEmail('bob'), 'Bob');
      const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
      const { workspace, channel } = await seedChannel(product.api, alice, names, [bob.user.email]);
      // One after the other, so their devices are registered in a known order.
      const a = await signedInPage(product, alice);
      const b = await signedInPage(product, bob);
      await selectWorkspace(a, names.workspace);
      await openChannel(a, names.channel);
      await keyReady(a);
      await selectWorkspace(b, names.workspace);
      await openChannel(b, names.channel);
      await keyReady(b);

      await send(a, 'one');
      await send(b, 'two');
      await send(a, 'three');
      const [newest] = await product.api<Message[]>(
        'GET',
        `/channels/${id(channel.id)}/messages`,
        undefined,
        alice.token,
      );
      product.server.admin.deleteMessage(newest!.id);
      const plain = Buffer.alloc(70_000, 7);
      await a
        .locator('.composer input[type="file"]')
        .setInputFiles({ name: 'report.bin', mimeType: 'application/octet-stream', buffer: plain });
      await a.locator('.file-chip').waitFor(PATIENCE);
      const [file] = await product.api<FileRecord[]>(
        'GET',
        `/channels/${id(channel.id)}/files`,
        undefined,
        alice.token,
      );
      // Two chunks, each framed with its length, nonce and tag.
      expect(file!.size_bytes).toBe(plain.length + 2 * 32);

      await adminButton(a).click();
      const dialog = adminConsole(a);
      await dialog.getByRole('heading', { level: 3, name: 'Workspace statistics' }).waitFor(PATIENCE);
      const tiles = await dialog
        .locator('.stat-grid .stat')
        .evaluateAll((els) => els.map((el) => `${el.querySelector('b')!.textContent} ${el.lastChild!.textContent}`));
      const audit = await product.api<AuditEvent[]>(
        'GET',
        `/workspaces/${id(workspace.id)}/audit?limit=50`,
        undefined,
        alice.token,
      );
      expect(tiles).toEqual([
        '1 channels',
        '2 members',
        '2 devices',
        '2 active msgs',
        '1 deleted msgs',
        '1 files',
        `${plain.length + 64} file bytes`,
        `${audit.length} audit events`,
      ]);
      const rows = (table: number) =>
        dialog
          .locator('table.admin-table')
          .nth(table)
          .locator('tbody tr')
          .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
      expect(await rows(0)).toEqual([[`# ${names.channel}`, '2', '2']]);
      const events = await rows(1);
      const ch = `channel:${channel.id}`;
      expect(events.map(([, event, scope]) => [event, scope])).toEqual([
        ['file.uploaded', ch],
        ['message.deleted', ch],
        ['epoch_keys.distributed', ch],
        ['device.registered', `user:${bob.user.id}`],
        ['device.registered', `user:${alice.user.id}`],
        ['member.added', ch],
        ['channel.created', ch],
        ['workspace.created', `workspace:${workspace.id}`],
      ]);
      const shownTimes = await a.evaluate(
        (times) => times.map((t) => new Date(t).toLocaleString()),
        audit.map((e) => e.created_at),
      );
      expect(events.map(([when]) => when)).toEqual(shownTimes);

      // A click inside the box leaves it open; "Close" closes it.
      await dialog.getByRole('heading', { level: 2, name: 'Admin console' }).click();
      await dialog.locator('.stat-grid').click();
      expect(await dialog.isVisible()).toBe(true);
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ ...PATIENCE, state: 'detached' });

      // Opened again, it loads afresh; a click on the backdrop beside the box closes it.
      await send(b, 'four');
      await adminButton(a).click();
      await dialog.locator('.stat-grid .stat').nth(3).getByText('3', { exact: true }).waitFor(PATIENCE);
      await a.locator('.modal-backdrop').click({ position: { x: 5, y: 5 } });
      await dialog.waitFor({ ...PATIENCE, state: 'detached' });
    },
    SLOW,
  );

  it('offers no "Admin" button to a member who does not own the workspace', async () => {
    product.server.admin.setCapabilities({ features: { messaging: true, admin_console: true } });
    const { a, b, workspaceName } = await twoMembersInChannel(product, { bobOpens: false });
    await adminButton(a).waitFor(PATIENCE);

    const switches = b.waitForResponse((r) => /\/api\/v1\/capabilities\?.*workspace=/.test(r.url()), PATIENCE);
    await selectWorkspace(b, workspaceName);
    await switches;
    await b.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(await adminButton(b).count()).toBe(0);
    expect(await b.getByRole('button', { name: 'Sign out' }).isVisible()).toBe(true);
  });
});
