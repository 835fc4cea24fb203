// Chromium driven over its DevTools pipe with nothing but the commands we send. Playwright turns on
// network instrumentation in every page it drives: DevTools then keeps a copy of every response and
// works on it in the page's main thread (a 15 MB history costs long tasks of 100–240 ms and a slower
// download that no user's page has). Figures about a page's own speed are taken here instead.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Readable, Writable } from 'node:stream';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../testing/chromium';

type Params = Record<string, unknown>;

/** What SystemInfo.getProcessInfo answers. */
export interface ProcessInfo {
  processInfo: Array<{ id: number; type: string; cpuTime: number }>;
}

const isBrowserUi = (pid: number) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--top-chrome-webui');
  } catch {
    return false;
  }
};

/**
 * The CPU time of all of a browser's processes in ms, but for the renderer of the browser's own
 * window (its tab strip and toolbar). Headless on these machines, that one burns up to two cores
 * whenever a page keeps its main thread busy, whatever the page does: it would swamp the page's
 * own figures, and no desktop window pays it.
 */
export const cpuOfProcesses = ({ processInfo }: ProcessInfo): number =>
  processInfo.reduce((sum, p) => (p.type === 'renderer' && isBrowserUi(p.id) ? sum : sum + p.cpuTime * 1000), 0);

interface Reply {
  id?: number;
  result?: unknown;
  error?: { message: string };
}

export class RawChromium {
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private pending = '';
  private exited = false;

  private constructor(
    private readonly child: ChildProcess,
    private readonly profileDir: string,
  ) {
    const output = child.stdio[4] as Readable;
    output.setEncoding('utf8');
    output.on('data', (text: string) => {
      this.pending += text;
      let end: number;
      // Messages on the pipe end with a NUL.
      while ((end = this.pending.indexOf('\0')) >= 0) {
        const reply = JSON.parse(this.pending.slice(0, end)) as Reply;
        this.pending = this.pending.slice(end + 1);
        const waiter = reply.id === undefined ? undefined : this.waiting.get(reply.id);
        if (!waiter) continue;
        this.waiting.delete(reply.id!);
        if (reply.error) waiter.reject(new Error(reply.error.message));
        else waiter.resolve(reply.result);
      }
    });
    // A browser that ends (or crashes) answers nothing more: what waits fails instead of hanging.
    child.once('exit', (code, signal) => {
      this.exited = true;
      const ended = new Error(`Chromium ended (${signal ?? `exit code ${code}`})`);
      for (const waiter of this.waiting.values()) waiter.reject(ended);
      this.waiting.clear();
    });
  }

  /** Launches Chromium with the tests' flags; `executablePath` may be a wrapper (e.g. taskset). */
  static async launch({ executablePath = CHROMIUM_PATH } = {}): Promise<RawChromium> {
    const profileDir = await mkdtemp(join(tmpdir(), 'velmio-raw-chromium-'));
    const child = spawn(
      executablePath,
      [
        ...CHROMIUM_ARGS,
        // Switches Playwright also passes, so that pages run alike under both: no window before
        // the first page, no background work of the browser's own, no throttling of pages.
        '--no-startup-window',
        '--disable-field-trial-config',
        '--disable-background-timer-throttling',
        '--disable-backgrounding-occluded-windows',
        '--disable-renderer-backgrounding',
        '--disable-back-forward-cache',
        '--disable-component-extensions-with-background-pages',
        '--disable-default-apps',
        '--disable-extensions',
        '--disable-hang-monitor',
        '--disable-ipc-flooding-protection',
        '--disable-popup-blocking',
        '--no-default-browser-check',
        '--password-store=basic',
        '--use-mock-keychain',
        '--hide-scrollbars',
        '--mute-audio',
        // No renderer started ahead for the next page (nor other helpers): their start-up would
        // land in the figures of whatever is measured meanwhile.
        '--disable-features=SpareRendererForSitePerProcess,PaintHolding,OptimizationHints,MediaRouter,LensOverlay',
        '--window-size=1280,800',
        '--remote-debugging-pipe',
        `--user-data-dir=${profileDir}`,
      ],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
    );
    return new RawChromium(child, profileDir);
  }

  /** Sends a command to the browser, or to a page's session. */
  send<T = unknown>(method: string, params: Params = {}, sessionId?: string): Promise<T> {
    if (this.exited) return Promise.reject(new Error(`Chromium has ended; cannot send ${method}`));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      (this.child.stdio[3] as Writable).write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  }

  /** CPU time of the browser's processes so far, in ms (see `cpuOfProcesses`). */
  async cpuMs(): Promise<number> {
    return cpuOfProcesses(await this.send<ProcessInfo>('SystemInfo.getProcessInfo'));
  }

  /** A new page in a context of its own (its own storage), with `initScripts` run in every document. */
  async newPage(initScripts: string[] = []): Promise<RawPage> {
    const { browserContextId } = await this.send<{ browserContextId: string }>('Target.createBrowserContext');
    const { targetId } = await this.send<{ targetId: string }>('Target.createTarget', {
      url: 'about:blank',
      browserContextId,
    });
    const { sessionId } = await this.send<{ sessionId: string }>('Target.attachToTarget', { targetId, flatten: true });
    const page = new RawPage(this, sessionId, browserContextId);
    await page.send('Page.enable');
    for (const source of initScripts) await page.send('Page.addScriptToEvaluateOnNewDocument', { source });
    return page;
  }

  async close(): Promise<void> {
    await this.send('Browser.close').catch(() => {});
    if (!this.exited) await new Promise((resolve) => this.child.once('exit', resolve));
    await rm(this.profileDir, { recursive: true, force: true });
  }
}

export class RawPage {
  constructor(
    private readonly browser: RawChromium,
    private readonly sessionId: string,
    private readonly contextId: string,
  ) {}

  send<T = unknown>(method: string, params: Params = {}): Promise<T> {
    return this.browser.send<T>(method, params, this.sessionId);
  }

  /** The value of an expression (awaited), or its exception as an error. */
  async evaluate<T>(expression: string): Promise<T> {
    const reply = await this.send<{
      result: { value?: unknown };
      exceptionDetails?: { text: string; exception?: { description?: string } };
    }>('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (reply.exceptionDetails) {
      throw new Error(reply.exceptionDetails.exception?.description ?? reply.exceptionDetails.text);
    }
    return reply.result.value as T;
  }

  /** Waits until the expression is truthy, checking every 50 ms. */
  async waitFor(expression: string, timeoutMs = 60_000): Promise<void> {
    const until = Date.now() + timeoutMs;
    while (!(await this.evaluate<boolean>(`!!(${expression})`))) {
      if (Date.now() > until) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** Loads `url` and waits for its load event. */
  async goto(url: string): Promise<void> {
    await this.send('Page.navigate', { url });
    await this.waitFor(`location.href !== 'about:blank' && document.readyState === 'complete'`);
  }

  /** A real mouse click in the middle of the element the expression finds. */
  async click(elementExpression: string): Promise<void> {
    await this.waitFor(elementExpression);
    const { x, y } = await this.evaluate<{ x: number; y: number }>(
      `(() => { const e = ${elementExpression}; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
    );
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
  }

  async close(): Promise<void> {
    await this.browser.send('Target.disposeBrowserContext', { browserContextId: this.contextId });
  }
}
