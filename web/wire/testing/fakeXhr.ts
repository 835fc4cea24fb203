// Stands in for the page's XMLHttpRequest under uploads: every request sent is kept in `all`, and
// a test moves it on by hand (its body leaving, its answer, a failure), or, with `viaFetch`, it is
// answered by whatever stands in for `fetch`, so a test of fetch answers covers uploads too.

type Handler = ((event: unknown) => void) | null;

export class FakeXhr {
  static all: FakeXhr[] = [];
  /** Whether each request is sent on through `fetch` and answered from there. */
  static viaFetch = false;

  /** Resets the list of requests and the default; for a test's `beforeEach`. */
  static reset(viaFetch = false): void {
    FakeXhr.all = [];
    FakeXhr.viaFetch = viaFetch;
  }

  static get last(): FakeXhr {
    const xhr = FakeXhr.all.at(-1);
    if (!xhr) throw new Error('no request was sent');
    return xhr;
  }

  method = '';
  url = '';
  readonly headers: Record<string, string> = {};
  body: unknown;
  responseType = '';
  status = 0;
  statusText = '';
  response: ArrayBuffer | null = null;
  aborted = false;
  readonly upload: { onprogress: Handler; onload: Handler } = { onprogress: null, onload: null };
  onprogress: Handler = null;
  onload: Handler = null;
  onerror: Handler = null;
  onabort: Handler = null;

  open(method: string, url: string): void {
    this.method = method;
    this.url = url;
  }

  setRequestHeader(name: string, value: string): void {
    this.headers[name] = value;
  }

  send(body: unknown): void {
    this.body = body;
    FakeXhr.all.push(this);
    if (FakeXhr.viaFetch) void this.answerFromFetch();
  }

  abort(): void {
    this.aborted = true;
    this.onabort?.({});
  }

  /** Some of the body left. */
  moved(): void {
    this.upload.onprogress?.({});
  }

  /** The whole body left; the answer is awaited. */
  sent(): void {
    this.upload.onload?.({});
  }

  answer(status: number, body = '', statusText = ''): void {
    this.status = status;
    this.statusText = statusText;
    this.response = new TextEncoder().encode(body).buffer as ArrayBuffer;
    this.onload?.({});
  }

  /** The network failed. */
  fail(): void {
    this.onerror?.({});
  }

  private async answerFromFetch(): Promise<void> {
    let res: Response;
    try {
      res = await fetch(this.url, { method: this.method, headers: this.headers, body: this.body as BodyInit });
    } catch {
      return this.fail();
    }
    this.sent();
    this.answer(res.status, await res.text(), res.statusText);
  }
}
