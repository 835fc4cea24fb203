// What every browser benchmark does before it measures: a fresh context signed in as one user, and
// the way to a channel in the sidebar.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { identitySetUp, restoreSession } from '../../testing/session';

type InitScript = Parameters<BrowserContext['addInitScript']>[0];

/**
 * A fresh browser context with `initScripts`, its page signed in with `token` and showing the
 * encryption badge (the device's keys are set up). The caller closes the context.
 */
export async function signedInPage(
  browser: Browser,
  baseURL: string,
  token: string,
  initScripts: InitScript[],
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ baseURL, viewport: { width: 1280, height: 800 } });
  try {
    // tsx keeps function names with a helper that the page lacks; the probes may carry calls to it.
    await context.addInitScript('window.__name = (f) => f;');
    for (const script of initScripts) await context.addInitScript(script);
    const page = await context.newPage();
    await page.goto('/');
    await restoreSession(page, token);
    await identitySetUp(page);
    return { context, page };
  } catch (err) {
    await context.close();
    throw err;
  }
}

/** Selects the workspace in the sidebar and answers the channel's button there. */
export async function channelButton(page: Page, names: { workspace: string; channel: string }): Promise<Locator> {
  const sidebar = page.getByRole('navigation', { name: 'Navigation' });
  await sidebar.getByRole('button').filter({ hasText: names.workspace }).click();
  return sidebar.getByRole('button').filter({ hasText: `# ${names.channel}` });
}
