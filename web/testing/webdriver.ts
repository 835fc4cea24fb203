// A W3C WebDriver client over plain fetch, for the driver of the desktop window (WebKitWebDriver).
// Written here rather than taken from npm: the clients there either need a newer Node than this
// project's, ship driver-manager binaries for three platforms, or bring the drivers of every other
// browser along; the few endpoints below are all the window tests use.

/** How WebDriver marks an element reference in JSON. */
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

/** Special keys, as the protocol encodes them in key sequences. */
export const Keys = {
  Enter: '\uE007',
  Backspace: '\uE003',
  Space: ' ',
} as const;

/** A failure answered by the driver: its error code and message. */
export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
    this.name = 'WebDriverError';
  }
}

async function call<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = (await res.json().catch(() => null)) as { value?: unknown } | null;
  const value = data?.value as { error?: unknown; message?: unknown } | undefined;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(
      typeof value?.error === 'string' ? value.error : `HTTP ${res.status}`,
      typeof value?.message === 'string' ? value.message : `${method} ${path}`,
    );
  }
  return value as T;
}

/** One session: one program (browser) that the driver started and drives. */
export class WebDriverSession {
  private constructor(
    private readonly driverUrl: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  /** Starts a session; `capabilities` go under alwaysMatch. */
  static async start(driverUrl: string, capabilities: Record<string, unknown>): Promise<WebDriverSession> {
    const answer = await call<{ sessionId: string; capabilities: Record<string, unknown> }>(
      driverUrl,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: capabilities } },
    );
    return new WebDriverSession(driverUrl, answer.sessionId, answer.capabilities);
  }

  private send<T>(method: string, path: string, body?: unknown): Promise<T> {
    return call<T>(this.driverUrl, method, `/session/${encodeURIComponent(this.id)}${path}`, body);
  }

  private element<T>(method: string, ref: ElementRef, path: string, body?: unknown): Promise<T> {
    return this.send<T>(method, `/element/${encodeURIComponent(ref[ELEMENT_KEY])}${path}`, body);
  }

  /** Ends the session; the driver then ends the program. */
  async end(): Promise<void> {
    // The driver answers with an error when the program's window outlives the session's close
    // request; the program is ended either way.
    await this.send('DELETE', '').catch(() => undefined);
  }

  navigate(url: string): Promise<void> {
    return this.send('POST', '/url', { url });
  }

  url(): Promise<string> {
    return this.send('GET', '/url');
  }

  refresh(): Promise<void> {
    return this.send('POST', '/refresh', {});
  }

  /** Runs `script` as a function body with `args` as `arguments`; returns its JSON result. */
  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.send('POST', '/execute/sync', { script, args });
  }

  /** Like execute, for scripts that call the last of `arguments` with their result. */
  executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.send('POST', '/execute/async', { script, args });
  }

  click(ref: ElementRef): Promise<void> {
    return this.element('POST', ref, '/click', {});
  }

  clear(ref: ElementRef): Promise<void> {
    return this.element('POST', ref, '/clear', {});
  }

  /** Types `text` into the element (for a file input: the path of the file to choose). */
  sendKeys(ref: ElementRef, text: string): Promise<void> {
    return this.element('POST', ref, '/value', { text });
  }

  /** Presses and releases each key in turn, into whatever has the focus. */
  async pressKeys(keys: string[]): Promise<void> {
    const actions = keys.flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await this.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.send('DELETE', '/actions');
  }

  text(ref: ElementRef): Promise<string> {
    return this.element('GET', ref, '/text');
  }

  /** PNG of the window's page, for looking at a failure. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.send<string>('GET', '/screenshot'), 'base64');
  }
}

export function isElementRef(value: unknown): value is ElementRef {
  return typeof value === 'object' && value !== null && typeof (value as ElementRef)[ELEMENT_KEY] === 'string';
}
