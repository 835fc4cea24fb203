// How browser tests and benchmarks sign a page in and tell that it is ready, in one place.
import type { Page } from 'playwright-core';

/** The local-storage entry that holds the client's session token. */
export const TOKEN_ENTRY = 'velmio.token';

/** How the encryption badge begins once the device's keys are set up. */
export const SIGNED_IN_BADGE = '🔒 End-to-End · ';

/** Puts a session token into the page's storage and reloads, as a session restored from storage. */
export async function restoreSession(page: Page, token: string): Promise<void> {
  await page.evaluate(([entry, value]) => localStorage.setItem(entry, value), [TOKEN_ENTRY, token] as const);
  await page.reload();
}

/**
 * Waits until the page's device identity is set up (the badge names its profile). Loading the
 * page, making the device's keys and registering it has taken over 20 s on a machine busy with
 * several browsers and servers.
 */
export async function identitySetUp(page: Page, timeoutMs = 60_000): Promise<void> {
  await page
    .locator('.pq-badge')
    .filter({ hasText: new RegExp(`^${SIGNED_IN_BADGE}`) })
    .waitFor({ timeout: timeoutMs });
}
