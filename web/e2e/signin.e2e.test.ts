import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';

const product = useProduct();

const signOutButton = (page: Page) => page.getByRole('button', { name: 'Sign out' });
const signInForm = (page: Page) => page.locator('form.card.auth');
const submit = (page: Page) => signInForm(page).locator('button[type="submit"]');

async function signedIn(page: Page) {
  await signOutButton(page).waitFor();
}

async function signInScreen(page: Page) {
  await signInForm(page).waitFor();
}

const storedToken = (page: Page) => page.evaluate(() => localStorage.getItem('velmio.token'));

describe('password sign-in', () => {
  it('registers, signs out and signs in again', async () => {
    const email = uniqueEmail('reg');
    const page = await product.newPage('/');
    await signInScreen(page);
    await page.getByRole('tab', { name: 'Register' }).click();
    await page.getByLabel('Display name').fill('Regina');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill('long enough pw');
    await submit(page).click();
    await signedIn(page);
    expect(await page.textContent('body')).toContain('Regina');
    const clientId = await page.evaluate(() => localStorage.getItem('velmio.client_id'));
    expect(clientId).toBeTruthy();

    await signOutButton(page).click();
    await signInScreen(page);
    expect(await storedToken(page)).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('velmio.client_id'))).toBe(clientId);

    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill('long enough pw');
    await page.getByLabel('Password', { exact: true }).press('Enter');
    await signedIn(page);
    expect(await storedToken(page)).toBeTruthy();
  });

  it('shows the server message for a wrong password and keeps the fields', async () => {
    const email = uniqueEmail('wrong');
    await product.register(email, 'Wendy', 'the right password');
    const page = await product.newPage('/');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password', { exact: true }).fill('the wrong password');
    await submit(page).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Invalid email or password');
    expect(await page.getByLabel('Email').inputValue()).toBe(email);
    expect(await storedToken(page)).toBeNull();
  });

  it('lets the browser block a password shorter than 8 characters', async () => {
    const page = await product.newPage('/');
    const sent: string[] = [];
    page.on('request', (r) => sent.push(new URL(r.url()).pathname));
    await page.getByLabel('Email').fill('someone@velmio.test');
    await page.getByLabel('Password', { exact: true }).fill('short');
    await submit(page).click();
    const password = page.getByLabel('Password', { exact: true });
    expect(await password.evaluate((el) => (el as HTMLInputElement).validity.tooShort)).toBe(true);
    expect(sent).not.toContain('/api/v1/auth/login');
  });
});

describe('directory and single sign-on', () => {
  it('signs in over LDAP with only the LDAP fields', async () => {
    product.server.admin.setSso({ oidc: false, ldap: true });
    await product.server.admin.setLdapUsers([
      { username: 'lars', password: 'pw', email: uniqueEmail('lars'), display_name: 'Lars Directory' },
    ]);
    const page = await product.newPage('/');
    await page.getByRole('button', { name: 'Sign in with LDAP' }).click();
    await page.getByLabel('LDAP username').fill('lars');
    await page.getByLabel('Password', { exact: true }).fill('pw');
    await page.getByRole('button', { name: 'LDAP sign in' }).click();
    await signedIn(page);
    expect(await page.textContent('body')).toContain('Lars Directory');
  });

  it('signs in through the sign-on page and drops the token from the address', async () => {
    product.server.admin.setSso({
      oidc: true,
      ldap: false,
      user: { email: uniqueEmail('sso'), display_name: 'Sso Sam' },
    });
    const page = await product.newPage('/');
    await page.getByRole('button', { name: 'Sign in with SSO' }).click();
    await signedIn(page);
    expect(await page.textContent('body')).toContain('Sso Sam');
    expect(new URL(page.url()).hash).toBe('');
    expect(new URL(page.url()).pathname).toBe('/');
    expect(await storedToken(page)).toBeTruthy();
  });
});

describe('a link with a session token in it', () => {
  // Anyone can send such a link; only this tab's own single sign-on hands a token in.
  it.each<[string, 'ann' | null, 'garbage' | 'mallory']>([
    ['leaves a signed-in user signed in, with a token that is no session', 'ann', 'garbage'],
    ['leaves a signed-in user signed in, with another person’s session', 'ann', 'mallory'],
    ['signs nobody in on a fresh page, with another person’s session', null, 'mallory'],
  ])('%s, and drops the token from the address', async (_, holder, linked) => {
    const [ann, mallory] = await Promise.all([
      product.register(uniqueEmail('ann'), 'Ann Held'),
      product.register(uniqueEmail('mallory'), 'Mallory Linked'),
    ]);
    const context = await product.newContext();
    if (holder === 'ann') {
      const first = await context.newPage();
      await first.goto('/');
      await product.signIn(first, ann.token);
      await signedIn(first);
    }
    // The link opens in a tab of its own, as one clicked in a mail would.
    const page = await context.newPage();
    const token = linked === 'garbage' ? 'not-a-session' : mallory.token;
    await page.goto(`/#sso_token=${encodeURIComponent(token)}`);
    if (holder === 'ann') await signedIn(page);
    else await signInScreen(page);
    expect(new URL(page.url()).hash).toBe('');
    expect(await storedToken(page)).toBe(holder === 'ann' ? ann.token : null);
    const body = await page.textContent('body');
    expect(body).not.toContain('Mallory Linked');
    expect(body).not.toContain('Your session has ended');
    if (holder === 'ann') expect(body).toContain('Ann Held');
  });
});

describe('session restore', () => {
  it('keeps the session across a reload', async () => {
    const ann = await product.register(uniqueEmail('ann'), 'Ann Restored');
    const page = await product.newPage('/');
    await product.signIn(page, ann.token);
    await signedIn(page);
    await page.reload();
    await signedIn(page);
    expect(await page.textContent('body')).toContain('Ann Restored');
  });

  it('removes a stored token that the server refuses and shows the sign-in screen', async () => {
    const page = await product.newPage('/');
    await product.signIn(page, 'no-such-session');
    await signInScreen(page);
    expect(await storedToken(page)).toBeNull();
    expect(await page.getByRole('alert').count()).toBe(0);
  });
});

describe('sign-in card on narrow and wide windows', () => {
  it.each([
    [760, 'narrow'],
    [761, 'wide'],
  ])('at %i px the card fits and the %s layout holds', async (width, layout) => {
    const page = await product.newPage('/', { viewport: { width, height: 700 } });
    await signInScreen(page);
    const card = (await signInForm(page).boundingBox())!;
    expect(card.width).toBe(360);
    expect(Math.abs(card.x + card.width / 2 - width / 2)).toBeLessThanOrEqual(1);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(width);

    // The breakpoint itself, seen through the rules of the signed-in screens.
    const probe = await page.evaluate(() => {
      const host = document.createElement('div');
      host.innerHTML =
        '<div class="columns has-channel"><aside class="sidebar"></aside><main class="main"></main>' +
        '<aside class="inspector"></aside></div><button class="mobile-back">‹</button>' +
        '<span class="pq-badge">long badge text</span>';
      document.body.append(host);
      const display = (selector: string) => getComputedStyle(host.querySelector(selector)!).display;
      const result = {
        sidebar: display('.sidebar'),
        main: display('.main'),
        inspector: display('.inspector'),
        back: display('.mobile-back'),
        badge: getComputedStyle(host.querySelector('.pq-badge')!, '::before').content,
      };
      host.remove();
      return result;
    });
    expect(probe).toEqual(
      layout === 'narrow'
        ? { sidebar: 'none', main: 'flex', inspector: 'none', back: 'inline-flex', badge: '"🔒 Quantum-safe"' }
        : { sidebar: 'block', main: 'flex', inspector: 'block', back: 'none', badge: 'none' },
    );
  });

  it('hides the logo when it cannot be loaded', async () => {
    const context = await product.newContext();
    await context.route('**/logo.svg', (route) => route.fulfill({ status: 404, body: '' }));
    const page = await context.newPage();
    await page.goto('/');
    await signInScreen(page);
    const logo = page.getByAltText('Velmio logo');
    await page.waitForFunction(() => {
      const img = document.querySelector('img.logo') as HTMLImageElement | null;
      return img !== null && img.style.display === 'none';
    });
    expect(await logo.isVisible()).toBe(false);
  });
});
