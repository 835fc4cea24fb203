// The desktop window as the browser tests and the benchmarks drive it: the real program (its test
// build, velmio-automation) in development mode on a given development server, on a private X
// server, driven by WebKitWebDriver over the W3C WebDriver protocol.
//
//   const windows = await launchDesktopWindows(() => server.url);
//   const win = await windows.open();           // a fresh program with an empty profile, at "/"
//   await win.fill({ label: 'Email' }, 'someone@velmio.test');
//   await win.click({ role: 'button', name: 'Sign in' });
//   await windows.close();
//
// Each window gets its own home directory (profile, caches, downloads), removed on close.
// Elements are found the way a person finds them: by label, role and name, or visible text;
// every action waits for its element. Needs the program built with the framework's test switch
// (scripts/test does that; by hand: cmake -DSKIFF_AUTOMATION=ON). Browser tests use it through
// e2e/support/desktopWindow.ts.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriverSession, isElementRef, type ElementRef } from './webdriver';

export const AUTOMATION_PROGRAM =
  process.env.VELMIO_AUTOMATION_PROGRAM ?? fileURLToPath(new URL('../../build/velmio-automation', import.meta.url));

// Key work in the window's page runs in script and may take several seconds on a busy machine.
const WAIT = { timeout: 30_000, interval: 50 };

/** What to look for in the window. One of label, role or css; the rest narrow it down. */
export interface Find {
  /** A form control by its accessible name: its aria-label, or the text of the label around it. */
  label?: string;
  /** An element of this role; with `name`, only the one of that accessible name. */
  role?: 'button' | 'tab' | 'heading' | 'alert';
  name?: string;
  css?: string;
  /** Only elements inside one matching this selector, or inside the elements this finds. */
  within?: string | Find;
  /** Only elements with a descendant that this finds. */
  has?: Find;
  /** Only elements whose text (white space collapsed) contains this. */
  hasText?: string;
  /** Only elements whose text (white space collapsed, trimmed) is exactly this. */
  text?: string;
}

// Runs in the page: the elements a Find names, in document order.
const FIND = `(query) => {
const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
const roles = {
  button: 'button:not([role]), [role=button]',
  tab: '[role=tab]',
  heading: 'h1, h2, h3, h4, h5, h6, [role=heading]',
  alert: '[role=alert]',
};
const find = (q, roots) => {
  if (typeof q.within === 'string') roots = roots.flatMap((r) => [...r.querySelectorAll(q.within)]);
  else if (q.within) roots = find(q.within, roots);
  let found = [];
  for (const root of roots) {
    if (q.label !== undefined) {
      found.push(...[...root.querySelectorAll('input, select, textarea')].filter((el) => {
        if (el.getAttribute('aria-label') === q.label) return true;
        const text = norm(el.closest('label')?.textContent);
        return text === q.label || text.startsWith(q.label + ' ');
      }));
    } else if (q.role !== undefined) {
      found.push(...[...root.querySelectorAll(roles[q.role])].filter(
        (el) => q.name === undefined || norm(el.getAttribute('aria-label') ?? el.textContent) === q.name));
    } else {
      found.push(...root.querySelectorAll(q.css));
    }
  }
  found = [...new Set(found)];
  if (q.has) found = found.filter((el) => find(q.has, [el]).length > 0);
  if (q.hasText !== undefined) found = found.filter((el) => norm(el.textContent).includes(q.hasText));
  if (q.text !== undefined) found = found.filter((el) => norm(el.textContent) === q.text);
  return found;
};
return find(query, [document]);
}`;

const describeFind = (q: Find) => JSON.stringify(q);

/** Polls `probe` until it yields a value other than undefined, or fails after the timeout. */
async function until<T>(what: string, probe: () => Promise<T | undefined>, timeout = WAIT.timeout): Promise<T> {
  const deadline = Date.now() + timeout;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`the window never showed ${what}${last ? `: ${String(last)}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, WAIT.interval));
  }
}

/** One running program, its window driven through one WebDriver session. */
export class DesktopWindow {
  constructor(
    readonly session: WebDriverSession,
    /** The program's home: its profile, caches and downloads live below it. */
    readonly home: string,
    private readonly onClose: () => void = () => undefined,
  ) {}

  /** Ends the session, and with it the program. */
  async close(): Promise<void> {
    this.onClose();
    await this.session.end();
  }

  /** The download folder the program was given. */
  get downloads(): string {
    return join(this.home, 'Downloads');
  }

  /** Every element the page shows for `q` right now. */
  async all(q: Find): Promise<ElementRef[]> {
    const found = await this.session.execute<unknown[]>(`return (${FIND})(arguments[0]);`, q);
    return found.filter(isElementRef);
  }

  /** Waits for the first element for `q`. */
  first(q: Find, timeout?: number): Promise<ElementRef> {
    return until(describeFind(q), async () => (await this.all(q))[0], timeout);
  }

  /** Waits until `q` finds something (or, with `gone`, nothing). */
  async waitFor(q: Find, { gone = false, timeout }: { gone?: boolean; timeout?: number } = {}): Promise<void> {
    await until(
      `${gone ? 'no more ' : ''}${describeFind(q)}`,
      async () => ((await this.all(q)).length > 0 !== gone ? true : undefined),
      timeout,
    );
  }

  /** The text of the first element for `q`, as the page holds it (textContent). */
  async textOf(q: Find): Promise<string> {
    return this.session.execute<string>('return arguments[0].textContent;', await this.first(q));
  }

  /** The texts of every element for `q`, in document order. */
  async textsOf(q: Find): Promise<string[]> {
    return this.session.execute<string[]>(`return (${FIND})(arguments[0]).map((el) => el.textContent);`, q);
  }

  /** Runs `script` (a function body) with the first element for `q` as arguments[0]. */
  async evaluate<T>(q: Find, script: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(script, await this.first(q), ...args);
  }

  async valueOf(q: Find): Promise<string> {
    return this.session.execute<string>('return arguments[0].value;', await this.first(q));
  }

  async attributeOf(q: Find, name: string): Promise<string | null> {
    return this.session.execute<string | null>(
      'return arguments[0].getAttribute(arguments[1]);',
      await this.first(q),
      name,
    );
  }

  async isEnabled(q: Find): Promise<boolean> {
    return this.session.execute<boolean>('return !arguments[0].disabled;', await this.first(q));
  }

  /** Clicks the first element for `q` once it is there and can take the click. */
  async click(q: Find): Promise<void> {
    await until(`${describeFind(q)}, ready for a click`, async () => {
      await this.session.click(await this.first(q));
      return true;
    });
  }

  /** Types `text` into the control for `q` in place of what it held, key by key. */
  async fill(q: Find, text: string): Promise<void> {
    await until(`${describeFind(q)}, ready for typing`, async () => {
      const el = await this.first(q);
      if (!(await this.session.execute<boolean>('return !arguments[0].disabled;', el))) return undefined;
      await this.session.clear(el);
      await this.session.sendKeys(el, text);
      return true;
    });
    // The window's keyboard cannot type every character (none outside the Basic Multilingual
    // Plane); a test must not go on with another text than it meant.
    const typed = await this.valueOf(q);
    if (typed !== text)
      throw new Error(`typed ${JSON.stringify(text)} into ${describeFind(q)}, which holds ${JSON.stringify(typed)}`);
  }

  /** Types keys (text, or Keys values) into the control for `q`. */
  async press(q: Find, keys: string): Promise<void> {
    await this.session.sendKeys(await this.first(q), keys);
  }

  /** Chooses the file at `path` in the file input for `q`, as the file chooser would. */
  async chooseFile(q: Find, path: string): Promise<void> {
    await this.session.sendKeys(await this.first(q), path);
  }

  /** Reloads the page and waits for it to be mounted again. */
  async reload(): Promise<void> {
    await this.session.refresh();
    await this.mounted();
  }

  /** Waits until the page shows either the sign-in form or the signed-in screen. */
  async mounted(): Promise<void> {
    await until(
      'the page mounted',
      async () =>
        (await this.session.execute<boolean>("return !!document.querySelector('form.card.auth, .topbar');")) ||
        undefined,
    );
  }
}

/**
 * A private X server (Xvfb) on a display number it picks itself. It does not reset when its last
 * client leaves: a reset refuses new clients while it runs, so a program started as the one
 * before it ends could not open the display and die before the driver reaches it, leaving the
 * driver's session request unanswered.
 */
export async function startDisplay(): Promise<{ display: string; stop: () => void }> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let out = '';
    const pipe = xvfb.stdio[3] as NodeJS.ReadableStream;
    pipe.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    xvfb.once('error', (err) => reject(new Error(`cannot start Xvfb (Debian package xvfb): ${err.message}`)));
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code} before it reported a display`)));
  });
  return { display, stop: () => void xvfb.kill('SIGTERM') };
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

/** WebKitWebDriver (Debian package webkit2gtk-driver) on a free port, showing windows on `display`. */
async function startDriver(display: string): Promise<{ url: string; stop: () => void }> {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const driver: ChildProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', WAYLAND_DISPLAY: '' },
    });
    let log = '';
    driver.stderr!.on('data', (chunk: Buffer) => (log += chunk.toString()));
    const exited = new Promise<never>((_, reject) => {
      driver.once('error', (err) => reject(new Error(`cannot start WebKitWebDriver: ${err.message}`)));
      driver.once('exit', (code) => reject(new Error(`WebKitWebDriver ended with ${code}: ${log}`)));
    });
    const url = `http://127.0.0.1:${port}`;
    const ready = until(
      'WebKitWebDriver ready',
      async () =>
        ((await (await fetch(`${url}/status`)).json()) as { value?: { ready?: boolean } }).value?.ready || undefined,
      10_000,
    );
    try {
      await Promise.race([ready, exited]);
      return { url, stop: () => void driver.kill('SIGTERM') };
    } catch (err) {
      driver.kill('SIGTERM');
      // Another process may have taken the port between the probe and the driver's start.
      if (attempt >= 2) throw err;
    }
  }
}

export interface DesktopWindows {
  /** Starts the program with an empty profile, on the development server, at its page. */
  open(): Promise<DesktopWindow>;
  /** Ends every window, the driver and the X server, and removes the homes. */
  close(): Promise<void>;
}

/**
 * A private X server and the driver, from which programs on the development server at `serverUrl`
 * are started one at a time (the driver holds one session at a time).
 */
export async function launchDesktopWindows(serverUrl: () => string): Promise<DesktopWindows> {
  if (!existsSync(AUTOMATION_PROGRAM)) {
    throw new Error(
      `no ${AUTOMATION_PROGRAM}: build the desktop program with its test switch (cmake -DSKIFF_AUTOMATION=ON), as scripts/test does`,
    );
  }
  const homes = await mkdtemp(join(tmpdir(), 'velmio-window-'));
  const display = await startDisplay();
  let driver: { url: string; stop: () => void };
  try {
    driver = await startDriver(display.display);
  } catch (err) {
    display.stop();
    throw err;
  }
  const running = new Set<DesktopWindow>();
  return {
    async open() {
      const home = await mkdtemp(join(homes, 'home-'));
      await prepareHome(home);
      // The driver starts the program with its own environment; env gives each program its home.
      const session = await WebDriverSession.start(driver.url, {
        'webkitgtk:browserOptions': {
          binary: '/usr/bin/env',
          args: [
            ...Object.entries(homeEnvironment(home)).map(([k, v]) => `${k}=${v}`),
            AUTOMATION_PROGRAM,
            `--dev-server=${serverUrl()}/`,
          ],
        },
      });
      const win = new DesktopWindow(session, home, () => running.delete(win));
      running.add(win);
      await win.mounted();
      return win;
    },
    async close() {
      for (const win of [...running]) await win.close();
      driver.stop();
      display.stop();
      // The ended programs' web processes may still be writing their caches (Mesa's shader cache)
      // for a moment, and a removal that meets a folder they just filled fails with ENOTEMPTY:
      // Node's removal tries such a folder again.
      await rm(homes, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

/** Where the program keeps everything: below its home, downloads included. */
function homeEnvironment(home: string): Record<string, string> {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
  };
}

async function prepareHome(home: string): Promise<void> {
  await mkdir(join(home, '.config'), { recursive: true });
  await mkdir(join(home, 'Downloads'), { recursive: true });
  // GLib takes the download folder from the user-dirs file, not from the environment.
  await writeFile(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
}
