// A page that starts while the server does not answer keeps its session: only the server's
// refusal signs anyone out, never a failed or cut-short start.
import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import { alertWith } from './support/failures';
import { PATIENCE } from './support/messaging';

const product = useProduct();

const ME = '**/api/v1/me';
const UNREACHABLE = 'Cannot reach the server. Trying again shortly.';

const signOut = (page: Page) => page.getByRole('button', { name: 'Sign out' });
const storedToken = (page: Page) => page.evaluate(() => localStorage.getItem('velmio.token'));

/** A page signed in as a new person; answers the page and that person's token. */
async function signedIn() {
  const ann = await product.register(uniqueEmail('ann'), 'Ann');
  const page = await product.newPage('/');
  await product.signIn(page, ann.token);
  await signOut(page).waitFor(PATIENCE);
  return { page, token: ann.token };
}

/** Holds every later /me until `release` is called: the test looks at the page between tries. */
function heldAfter(first: (route: Route) => Promise<void>) {
  let asked = 0;
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  const handler = async (route: Route) => {
    asked += 1;
    if (asked === 1) return first(route);
    await released;
    await route.continue();
  };
  return { handler, release: () => release(), asked: () => asked };
}

describe('a start the server does not answer', () => {
  it('says the server cannot be reached after one 503 on /me, keeps the token, and signs in once /me answers', async () => {
    const { page, token } = await signedIn();
    const me = heldAfter((route) => route.fulfill({ status: 503, json: { message: 'Service Unavailable' } }));
    await page.route(ME, me.handler);
    await page.reload();

    await alertWith(page, UNREACHABLE).getByRole('button', { name: 'Retry' }).waitFor(PATIENCE);
    expect(await storedToken(page)).toBe(token);
    expect(await page.locator('form.card.auth').count()).toBe(0);
    // It asked again by itself.
    await expect.poll(me.asked, PATIENCE).toBe(2);

    me.release();
    await signOut(page).waitFor(PATIENCE);
    expect(await storedToken(page)).toBe(token);
  }, 60_000);

  it('keeps the session through a reload while the last start was under way', async () => {
    const { page, token } = await signedIn();
    // The first start after a reload waits on /me; a second reload cuts that request short.
    let reached!: () => void;
    const underWay = new Promise<void>((resolve) => (reached = resolve));
    let asked = 0;
    await page.route(ME, async (route) => {
      asked += 1;
      if (asked > 1) return route.continue();
      reached();
    });
    await page.reload();
    await underWay;
    await page.reload();

    await signOut(page).waitFor(PATIENCE);
    expect(await storedToken(page)).toBe(token);
  }, 60_000);
});
