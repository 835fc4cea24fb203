// The offline worker in browser tests: a page runs under it only once it was loaded after the
// worker became active. A worker that activates while a reload is on its way claims no page, so
// waiting for the current page to be claimed can wait for ever.
import type { Locator, Page } from 'playwright-core';

/** Waits until the worker is active, then loads the page once more, through it, until `shown` shows. */
export async function reloadThroughWorker(page: Page, shown: Locator, timeout: { timeout: number }): Promise<void> {
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
  await page.reload();
  await shown.waitFor(timeout);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, undefined, timeout);
}
