// A signed-in page that starts offline, served by its offline worker, keeps its session and signs
// in by itself once the server answers again.
import { afterEach, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { uniqueEmail, useProduct } from './harness';
import { alertWith } from './support/failures';
import { reloadThroughWorker } from './support/offlineWorker';
import { PATIENCE } from './support/messaging';

const product = useProduct({}, { serviceWorkers: 'allow' });

afterEach(() => product.server.resume());

const signOut = (page: Page) => page.getByRole('button', { name: 'Sign out' });

it('says the server cannot be reached, keeps the token, and signs in once the server is back', async () => {
  const ann = await product.register(uniqueEmail('ann'), 'Ann');
  const page = await product.newPage('/');
  await product.signIn(page, ann.token);
  await signOut(page).waitFor(PATIENCE);
  await reloadThroughWorker(page, signOut(page), PATIENCE);

  await product.server.suspend();
  await page.reload();
  await alertWith(page, 'Cannot reach the server').getByRole('button', { name: 'Retry' }).waitFor(PATIENCE);
  expect(await page.evaluate(() => localStorage.getItem('velmio.token'))).toBe(ann.token);
  expect(await page.locator('form.card.auth').count()).toBe(0);

  // Nobody presses Retry: the page tries again by itself.
  await product.server.resume();
  await signOut(page).waitFor(PATIENCE);
  expect(await page.textContent('body')).toContain('Ann');
}, 60_000);
