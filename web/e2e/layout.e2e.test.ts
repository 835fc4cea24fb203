import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import type { Channel } from '../wire/records';
import { uniqueEmail, useProduct } from './harness';
import { callButton, callShows, idle, press } from './support/calls';
import { EMOJI_PROBE_EXPRESSION, greyEmoji, type EmojiDrawing } from './support/emoji';
import {
  PATIENCE,
  keyReady,
  messageInput,
  openChannel,
  selectWorkspace,
  sidebar,
  signedInPage,
  uniqueName,
} from './support/messaging';
import { seedChannel } from '../testing/seed';

const product = useProduct();

const id = encodeURIComponent;

/** Where an element sits on screen, or null when it is not shown. */
const box = async (locator: Locator) => {
  const b = await locator.boundingBox();
  return b && { x: Math.round(b.x), width: Math.round(b.width) };
};

const columns = (page: Page) => ({
  sidebar: sidebar(page),
  main: page.getByRole('main'),
  inspector: page.getByRole('complementary', { name: 'Channel security' }),
  back: page.locator('.mobile-back'),
});

/** Whether the element's content is wider than its box (cut, or scrolled sideways). */
const overflows = (locator: Locator) => locator.evaluate((el) => el.scrollWidth > el.clientWidth);

describe('the workspace columns', () => {
  it('stand side by side above 760 px and fold into one at 760 px; a long direct-message name is cut', async () => {
    const alice = await product.register(uniqueEmail('alice'), 'Alice');
    // Three members with long names: the label joins them, some 270 characters.
    const people = await Promise.all(
      ['Bartholomew', 'Maximiliana', 'Konstantinos'].map((first) =>
        product.register(uniqueEmail(first.toLowerCase()), `${first} ${'Featherstonehaugh-'.repeat(4)}Smythe`),
      ),
    );
    const longName = people.map((p) => p.user.display_name).join(', ');
    const names = { workspace: uniqueName('team'), channel: uniqueName('general') };
    const { workspace } = await seedChannel(product.api, alice, names, []);
    const dm = await product.api<Channel>(
      'POST',
      `/workspaces/${id(workspace.id)}/channels`,
      { name: people.map((p) => p.user.email).join(', '), min_profile: 'STRONG', kind: 'dm' },
      alice.token,
    );
    for (const p of people) {
      await product.api('POST', `/channels/${id(dm.id)}/members`, { email: p.user.email }, alice.token);
    }

    const page = await signedInPage(product, alice);
    await page.setViewportSize({ width: 761, height: 700 });
    await selectWorkspace(page, names.workspace);
    const dmName = sidebar(page).locator('.dm-item .dm-name');
    await dmName.getByText(longName, { exact: true }).waitFor(PATIENCE);
    await openChannel(page, names.channel);
    const c = columns(page);

    expect(await box(c.sidebar)).toEqual({ x: 0, width: 264 });
    expect(await box(c.main)).toEqual({ x: 264, width: 761 - 264 - 300 });
    expect(await box(c.inspector)).toEqual({ x: 761 - 300, width: 300 });
    expect(await c.back.isVisible()).toBe(false);
    // The name is cut inside its entry; neither the entry nor the sidebar grows for it.
    expect(await dmName.evaluate((el) => getComputedStyle(el).textOverflow)).toBe('ellipsis');
    expect(await overflows(dmName)).toBe(true);
    expect(await overflows(c.sidebar)).toBe(false);
    const item = await box(sidebar(page).locator('.dm-item'));
    expect(item!.x + item!.width).toBeLessThanOrEqual(264);

    await page.setViewportSize({ width: 760, height: 700 });
    await c.sidebar.waitFor({ ...PATIENCE, state: 'hidden' });
    expect(await box(c.main)).toEqual({ x: 0, width: 760 });
    expect(await c.inspector.isVisible()).toBe(false);
    expect(await c.back.isVisible()).toBe(true);

    // Back to the list: the sidebar alone, the full width, and the name still cut.
    await c.back.click();
    await c.sidebar.waitFor({ ...PATIENCE, state: 'visible' });
    expect(await box(c.sidebar)).toEqual({ x: 0, width: 760 });
    expect(await c.main.isVisible()).toBe(false);
    expect(await c.inspector.isVisible()).toBe(false);
    expect(await overflows(dmName)).toBe(true);
    expect(await overflows(c.sidebar)).toBe(false);
  });
});

/** The window's default size and its smallest. */
const WINDOW_SIZES = [
  { width: 1200, height: 800 },
  { width: 900, height: 600 },
];

interface ControlReport {
  what: string;
  /** Where it falls outside its column or the viewport, or where it is cut or covered; empty when whole. */
  faults: string[];
}

/**
 * Every shown control of the three columns: its box inside its column (and, in the main column,
 * whose controls do not scroll away, inside the viewport), its text on one line and not cut, and
 * its centre reachable by a click (nothing else drawn over it).
 */
function controlFaults(page: Page): Promise<ControlReport[]> {
  return page.evaluate(() => {
    const reports: ControlReport[] = [];
    const columns: Array<[string, boolean]> = [
      ['.sidebar', false],
      ['.main', true],
      ['.inspector', false],
    ];
    for (const [selector, inViewport] of columns) {
      const column = document.querySelector(selector)!.getBoundingClientRect();
      for (const el of document.querySelectorAll<HTMLElement>(
        `${selector} button, ${selector} input:not([type=file]), ${selector} select, ${selector} label.attach`,
      )) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const faults: string[] = [];
        if (r.left < column.left - 0.5 || r.right > column.right + 0.5) {
          faults.push(`x ${Math.round(r.left)}–${Math.round(r.right)} outside column ${column.left}–${column.right}`);
        }
        if (inViewport && (r.top < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5)) {
          faults.push(
            `box ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} outside the viewport`,
          );
        }
        // A name cut with an ellipsis on purpose is whole as a control.
        if (el instanceof HTMLButtonElement && getComputedStyle(el).textOverflow !== 'ellipsis') {
          if (el.scrollWidth > el.clientWidth) faults.push('text cut');
          for (const node of el.childNodes) {
            if (node.nodeType !== Node.TEXT_NODE || node.textContent!.trim() === '') continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            if (range.getClientRects().length > 1) faults.push(`"${node.textContent}" wraps`);
          }
        }
        if (r.bottom <= innerHeight) {
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (hit === null || !(el === hit || el.contains(hit))) faults.push('covered');
        }
        const what = el.getAttribute('aria-label') ?? el.getAttribute('title') ?? el.textContent!.trim().slice(0, 40);
        reports.push({ what: `${selector} ${el.tagName.toLowerCase()} "${what}"`, faults });
      }
    }
    return reports;
  });
}

/** Fails with every control that is not whole, after checking that `expected` are among the controls. */
async function expectControlsWhole(page: Page, expected: string[]): Promise<void> {
  const reports = await controlFaults(page);
  for (const what of expected) expect(reports.map((r) => r.what).join('\n')).toContain(what);
  expect(reports.filter((r) => r.faults.length > 0)).toEqual([]);
}

/** Whether the page scrolls as a whole, either way; its columns scroll by themselves. */
const pageScrolls = (page: Page) =>
  page.evaluate(() => {
    const root = document.scrollingElement!;
    return root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth;
  });

describe('the channel view at the window sizes', { timeout: 180_000 }, () => {
  it('keeps every control whole and inside its column, with a 150-character channel name and a call', async () => {
    const [alice, bob] = await Promise.all([
      product.register(uniqueEmail('alice'), 'Alice'),
      product.register(uniqueEmail('bob'), 'Bob'),
    ]);
    const channelName = `${uniqueName('roadmap')} ${'quarterly planning and review '.repeat(6)}`.slice(0, 150);
    const names = { workspace: uniqueName('team'), channel: channelName };
    await seedChannel(product.api, alice, names, [bob.user.email]);
    const [a, b] = await Promise.all([signedInPage(product, alice), signedInPage(product, bob)]);

    // No channel open: the hint fills the main column and the page itself does not scroll.
    await a.setViewportSize(WINDOW_SIZES[0]!);
    await selectWorkspace(a, names.workspace);
    const hint = a.getByText('Select or create a channel.', { exact: true });
    for (const size of WINDOW_SIZES) {
      await a.setViewportSize(size);
      const main = await columns(a).main.boundingBox();
      expect(await hint.boundingBox()).toEqual(main);
      expect(await pageScrolls(a)).toBe(false);
    }

    for (const page of [a, b]) {
      await selectWorkspace(page, names.workspace);
      await openChannel(page, channelName);
      await keyReady(page);
    }
    // The long name is cut with an ellipsis in the sidebar and in the head; neither grows for it.
    const entry = sidebar(a)
      .getByRole('button')
      .filter({ hasText: `# ${channelName}` });
    const title = columns(a).main.getByRole('heading', { level: 2 });
    for (const cut of [entry, title]) {
      expect(await cut.evaluate((el) => getComputedStyle(el).textOverflow)).toBe('ellipsis');
      expect(await overflows(cut)).toBe(true);
    }
    expect(await overflows(a.locator('.channel-head'))).toBe(false);
    // The entry's pill stays whole beside the cut name.
    const [entryBox, pillBox] = await Promise.all([entry.boundingBox(), entry.locator('.pill').boundingBox()]);
    expect(pillBox!.x + pillBox!.width).toBeLessThanOrEqual(entryBox!.x + entryBox!.width);
    expect(pillBox!.width).toBeGreaterThan(0);

    for (const size of WINDOW_SIZES) {
      await a.setViewportSize(size);
      await expectControlsWhole(a, [
        '.main button "Start a call"',
        '.main button "Share your screen"',
        '.main input "Add member by email"',
        '.main input "Search messages locally"',
        '.main button "Send"',
        `.sidebar button "# ${channelName.slice(0, 38)}"`,
      ]);
      expect(await pageScrolls(a)).toBe(false);
      // The text field keeps room to read what is typed.
      expect((await messageInput(a).boundingBox())!.width).toBeGreaterThanOrEqual(200);
    }

    await callButton(a, 'Call').click(PATIENCE);
    await callShows(b, 'Incoming call');
    for (const size of WINDOW_SIZES) {
      await b.setViewportSize(size);
      await expectControlsWhole(b, ['.main button "Accept"', '.main button "Decline"']);
    }
    await press(b, 'Accept');
    await callShows(a, 'In call');
    for (const size of WINDOW_SIZES) {
      await a.setViewportSize(size);
      await expectControlsWhole(a, ['.main button "Hang up"', '.main input "Add member by email"']);
      expect(await pageScrolls(a)).toBe(false);
    }
    await press(a, 'Hang up');
    await idle(b);
  });
});

/**
 * Where each control falls outside the window, or its text is cut or wraps; none for a whole one.
 * At the narrowest window, a control only partly shown cannot be read or reached.
 */
async function notWhole(controls: Record<string, Locator>): Promise<Record<string, string[]>> {
  const report: Record<string, string[]> = {};
  for (const [what, control] of Object.entries(controls)) {
    const faults = await control.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const found: string[] = [];
      if (r.left < -0.5 || r.right > innerWidth + 0.5) found.push(`x ${Math.round(r.left)}–${Math.round(r.right)}`);
      if (el.scrollWidth > el.clientWidth) found.push('text cut');
      for (const node of el.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE || node.textContent!.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        if (range.getClientRects().length > 1) found.push(`"${node.textContent}" wraps`);
      }
      return found;
    });
    if (faults.length > 0) report[what] = faults;
  }
  return report;
}

describe('the narrowest window, 320 px wide', { timeout: 180_000 }, () => {
  const NARROWEST = { width: 320, height: 640 };
  const PASSWORD = 'long enough password';

  it('shows the whole top bar, Sign out included, and the unlock prompt, with no sideways scroll', async () => {
    // Signed in with a key passphrase, so the device keys are stored locked; the page is reloaded
    // in the narrowest window, where the prompt asks for the passphrase under the top bar.
    const email = uniqueEmail('lena');
    const lena = await product.register(email, 'Lena Featherstonehaugh', PASSWORD);
    await seedChannel(product.api, lena, { workspace: uniqueName('team'), channel: uniqueName('general') }, []);
    const page = await product.newPage('/');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByLabel('Key passphrase').fill('correct horse battery staple');
    await page.getByLabel('Key passphrase').press('Enter');
    await expect.poll(() => page.locator('.pq-badge').textContent(), PATIENCE).toContain('Keys Encrypted');
    await page.setViewportSize(NARROWEST);
    await page.reload();
    const prompt = page.getByRole('form', { name: 'Unlock your keys' });
    await prompt.waitFor(PATIENCE);

    const topbar = page.locator('header.topbar');
    const signOut = topbar.getByRole('button', { name: 'Sign out' });
    const unlockField = prompt.getByLabel('Key passphrase');
    const unlockButton = prompt.getByRole('button', { name: 'Unlock' });
    expect(await notWhole({ 'Sign out': signOut, 'the passphrase field': unlockField, Unlock: unlockButton })).toEqual(
      {},
    );
    expect(await pageScrolls(page)).toBe(false);

    // Unlocked, with a workspace chosen, the top bar holds the "Admin" button too.
    await prompt.getByLabel('Key passphrase').fill('correct horse battery staple');
    await prompt.getByLabel('Key passphrase').press('Enter');
    await prompt.waitFor({ ...PATIENCE, state: 'detached' });
    await sidebar(page).getByRole('button').first().click(PATIENCE);
    await topbar.getByRole('button', { name: 'Admin', exact: true }).waitFor(PATIENCE);
    const buttons = await topbar.getByRole('button').all();
    expect(buttons).toHaveLength(2);
    expect(await notWhole({ Admin: buttons[0]!, 'Sign out': buttons[1]! })).toEqual({});
    expect(await pageScrolls(page)).toBe(false);
  });
});

describe('emoji', () => {
  it('are drawn in colour with the page fonts, smileys too, not as the empty box of a missing character', async () => {
    const page = await product.newPage('/');
    const drawing = await page.evaluate<EmojiDrawing>(EMOJI_PROBE_EXPRESSION);
    expect(drawing.lockDiffersFromMissing).toBe(true);
    expect(greyEmoji(drawing)).toEqual([]);
  });
});
