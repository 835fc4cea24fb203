/**
 * Harness for whole-product browser tests: the development server (in this process, serving
 * web/dist) and Debian's Chromium driven by playwright-core.
 *
 * Build the page first (`npx vite build` in web/), then `npm run e2e` (or
 * `npm run e2e -- e2e/foo.e2e.test.ts`). Each test file gets its own server on a free port and
 * its own browser, so files may run in parallel; the tests of one file run one after another
 * and share that server's state (use fresh e-mail addresses, e.g. with `uniqueEmail`, or call
 * `product.server.admin.reset()`).
 *
 *   import { useProduct, uniqueEmail } from './harness';
 *
 *   const product = useProduct();                 // registers the beforeAll/afterEach/afterAll hooks
 *
 *   it('signs in', async () => {
 *     const alice = await product.register(uniqueEmail('alice'), 'Alice');   // REST, not the UI
 *     const page = await product.newPage();         // fresh context (empty storage), at "/"
 *     await product.signIn(page, alice.token);      // stores the session token and reloads
 *     product.server.admin.setSso({ oidc: true });  // configure the server directly
 *   });
 *
 * `useProduct(options?, browserOptions?)` takes the server's start options (sso, ldapUsers,
 * capabilities, release, versionRecord; see devserver/src/server.ts) and whether pages may run
 * the offline worker (`{ serviceWorkers: 'allow' }`; blocked by default), and returns a `Product`:
 *   - `server`: the running `DevServer`: `url`, `port`, `admin` (every admin call, in process:
 *     reset, setSso, setLdapUsers, setCapabilities, setRelease, setVersionRecord, advanceClock,
 *     findUser, replaceDeviceSigKey, updateChannel, deleteMessage, dropRealtimeLinks: every open
 *     realtime link cut as a network would, the server still answering), `suspend()` / `resume()`
 *     (go away and come back on the same port, state kept) for offline tests;
 *   - `browser`: the Chromium `Browser`;
 *   - `newContext(options?)`: a fresh browser context (its own storage, service workers and
 *     cookies) whose `baseURL` is the server, so `page.goto('/')` works; closed after each test;
 *   - `newPage(path?, options?)`: a page in a new context, already at `path` (default "/");
 *   - `api(method, path, body?, token?)`: a REST call below /api/v1 from the test process, with
 *     the client's headers; answers the parsed JSON (undefined for 204) or throws an Error
 *     carrying the server's `message`;
 *   - `register(email, displayName, password?)`: a new account over REST, `{ token, user }`;
 *   - `signIn(page, token)`: puts a session token into the page's storage and reloads, as a
 *     session restored from storage.
 * Chromium runs headless with fake camera and microphone (and auto-accepted media prompts).
 * Pages reach no host name but localhost, and their peer connections get no ICE servers (calls
 * between two pages connect over this machine's own addresses), so no test traffic leaves it.
 * Set VELMIO_E2E_DEBUG=1 to see the pages' console output and errors in the test output. A failed
 * test reports, besides its own error, each page's visible text and its context's recent errors.
 * The desktop window joins a test through support/desktopWindow.ts.
 */
import { existsSync } from 'node:fs';
import { afterAll, afterEach, beforeAll } from 'vitest';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { startDevServer, type DevServer, type DevServerOptions } from '../../devserver/src/server';
import { WEB_DIST, launchChromium } from '../testing/chromium';
import { restClient } from '../testing/rest';
import { restoreSession } from '../testing/session';
import type { AuthResult } from '../wire/records';

export type { DevServer, DevServerOptions } from '../../devserver/src/server';
export type { AuthResult };

/**
 * Runs in every page before its own scripts: peer connections get no ICE servers, so a call
 * test never sends STUN traffic off this machine. Two pages here connect over host candidates.
 */
const LOCAL_ICE_ONLY = `(() => {
  const Native = window.RTCPeerConnection;
  if (!Native) return;
  const local = (config) => ({ ...(config || {}), iceServers: [] });
  class LocalPeerConnection extends Native {
    constructor(config, ...rest) { super(local(config), ...rest); }
    setConfiguration(config) { return super.setConfiguration(local(config)); }
  }
  window.RTCPeerConnection = LocalPeerConnection;
})();`;

const debug = process.env.VELMIO_E2E_DEBUG === '1';

export interface Product {
  readonly server: DevServer;
  readonly browser: Browser;
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>;
  newPage(path?: string, options?: BrowserContextOptions): Promise<Page>;
  api<T = unknown>(method: string, path: string, body?: unknown, token?: string): Promise<T>;
  register(email: string, displayName: string, password?: string): Promise<AuthResult>;
  signIn(page: Page, token: string): Promise<void>;
}

let emailCounter = 0;
/** An address no other test of the run uses. */
export function uniqueEmail(name = 'user'): string {
  emailCounter += 1;
  return `${name}.${Date.now().toString(36)}${emailCounter}@velmio.test`;
}

// What went wrong in each context, printed with its pages' screens when a test fails: a failure
// on a busy machine can then be told from a slow one without running it again.
const TRAIL_LENGTH = 40;
const trails = new WeakMap<BrowserContext, string[]>();

function keepTrail(context: BrowserContext): void {
  const trail: string[] = [];
  trails.set(context, trail);
  const add = (line: string) => {
    trail.push(`${new Date().toISOString().slice(11, 23)} ${line}`);
    if (trail.length > TRAIL_LENGTH) trail.shift();
  };
  context.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') add(`console ${msg.type()}: ${msg.text()}`);
  });
  context.on('weberror', (err) => add(`page error: ${err.error()}`));
  context.on('requestfailed', (req) => add(`request failed: ${req.method()} ${req.url()} ${req.failure()?.errorText}`));
  context.on('response', (res) => {
    if (res.status() >= 400) add(`answer ${res.status()}: ${res.request().method()} ${res.url()}`);
  });
}

async function pagesReport(contexts: BrowserContext[]): Promise<string> {
  const report: string[] = [];
  for (const [n, context] of contexts.entries()) {
    report.push(`--- browser context ${n + 1}`);
    for (const page of context.pages()) {
      const text = await page
        .evaluate(() => document.body?.innerText ?? '')
        .catch((err: unknown) => `(unreadable: ${String(err)})`);
      report.push(`page ${page.url()}:`, text.replace(/\s+/g, ' ').slice(0, 600));
    }
    report.push(...(trails.get(context) ?? []));
  }
  return `the failed test's pages as they stood:\n${report.join('\n')}`;
}

/** Drops the routes of a context and of its pages; a handler still running may then fail unseen. */
async function letRoutesGo(context: BrowserContext): Promise<void> {
  const quietly = { behavior: 'ignoreErrors' } as const;
  await Promise.all([context.unrouteAll(quietly), ...context.pages().map((page) => page.unrouteAll(quietly))]).catch(
    () => undefined,
  );
}

/** How the harness sets up the browser side of a test file. */
export interface BrowserOptions {
  /**
   * Whether pages may run the offline worker. Off unless a file tests the worker itself: while
   * the worker takes a page over, that page's requests can pass the test's routes unseen.
   */
  serviceWorkers?: 'allow' | 'block';
}

export function useProduct(options: DevServerOptions = {}, { serviceWorkers = 'block' }: BrowserOptions = {}): Product {
  let server: DevServer | undefined;
  let browser: Browser | undefined;
  let contexts: BrowserContext[] = [];

  beforeAll(async () => {
    if (!existsSync(`${WEB_DIST}/index.html`)) {
      throw new Error(`no web build in ${WEB_DIST}: run "npx vite build" in web/ first`);
    }
    server = await startDevServer({ webDist: WEB_DIST, ...options, port: options.port ?? 0 });
    browser = await launchChromium();
  });

  afterEach(async ({ task }) => {
    const open = contexts;
    contexts = [];
    const report = task.result?.state === 'fail' ? await pagesReport(open) : null;
    // A test's route handler may still be at work on a late request of its pages: closing would
    // fail it after the test, as an error of the whole run.
    await Promise.all(open.map(letRoutesGo));
    await Promise.all(open.map((c) => c.close().catch(() => undefined)));
    if (report === null) return;
    // Printed now, so a failure that a second attempt mends still leaves its trace; thrown, so it
    // also stands beside the test's own error in the run's closing summary.
    console.log(report);
    throw new Error(report);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const need = <T>(value: T | undefined, what: string): T => {
    if (value === undefined)
      throw new Error(`${what} is only available inside tests of a file that calls useProduct()`);
    return value;
  };

  const product: Product = {
    get server() {
      return need(server, 'product.server');
    },
    get browser() {
      return need(browser, 'product.browser');
    },

    async newContext(contextOptions = {}) {
      const context = await product.browser.newContext({
        baseURL: product.server.url,
        serviceWorkers,
        ...contextOptions,
      });
      contexts.push(context);
      await context.addInitScript(LOCAL_ICE_ONLY);
      keepTrail(context);
      if (debug) {
        context.on('console', (msg) => console.log(`[browser ${msg.type()}] ${msg.text()}`));
        context.on('weberror', (err) => console.log(`[browser error] ${err.error()}`));
      }
      return context;
    },

    async newPage(path = '/', contextOptions = {}) {
      const context = await product.newContext(contextOptions);
      const page = await context.newPage();
      await page.goto(path);
      return page;
    },

    api<T>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
      return restClient(product.server.url, 'e2e-harness')<T>(method, path, body, token);
    },

    register(email, displayName, password = 'correct horse battery') {
      return product.api<AuthResult>('POST', '/auth/register', { email, display_name: displayName, password });
    },

    signIn: restoreSession,
  };
  return product;
}
