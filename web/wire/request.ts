// The one way a request reaches the server: the /api/v1 prefix, the client headers, the 2xx test
// and the failure text. Free of storage, so a worker and a test process build the same requests
// as the page.
import { CLIENT_VERSION } from './version';

export const API_PREFIX = '/api/v1';

/** The two headers that name this client and installation. */
export function clientIdentityHeaders(clientId: string): Record<string, string> {
  return { 'x-velmio-client-version': CLIENT_VERSION, 'x-velmio-client-id': clientId };
}

/** The headers of a REST request: JSON, the client headers and, with a token, authorization. */
export function requestHeaders(token: string | null | undefined, clientId: string): Record<string, string> {
  return {
    'content-type': 'application/json',
    ...clientIdentityHeaders(clientId),
    ...(token ? { authorization: `Bearer ${token}` } : {}),
  };
}

export const isSuccess = (res: Response): boolean => res.status >= 200 && res.status <= 299;

/** The error text of a failed answer: the server's `message`, else the status text. */
export async function failureText(res: Response): Promise<string> {
  try {
    const data = await res.json();
    if (data && typeof data.message === 'string' && data.message !== '') return data.message;
  } catch {
    // A body that is not JSON leaves the status text.
  }
  return res.statusText;
}

/** The line shown for a failed request: what failed, then the reason when the failure has one. */
export function failureLine(what: string, failure: unknown): string {
  const reason = failure instanceof Error ? failure.message.trim() : '';
  return reason === '' ? `${what}.` : `${what}: ${reason}`;
}

/** A request the server answered with a status outside 2xx; the message is its failure text. */
export class RequestFailedError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'RequestFailedError';
  }
}

/** Whether a request failed because the server no longer accepts the session it carried. */
export const isSessionRefused = (err: unknown): boolean => err instanceof RequestFailedError && err.status === 401;

/** How long a request may wait on the network before it is given up. */
export interface RequestDeadlines {
  /** The answer (its status, then each next piece of its body) due within this after the last. */
  answerMs: number;
  /** An upload is cut only once its body has not moved on for this long. */
  uploadStallMs: number;
}

// A healthy server answers in well under a second; these leave room for a loaded one and a slow
// network, while a request on a connection that died unheard ends before the user gives up on it.
// An upload's body moves as the network takes it: only a long standstill means it is lost.
export const DEFAULT_REQUEST_DEADLINES: Readonly<RequestDeadlines> = { answerMs: 20_000, uploadStallMs: 60_000 };

/** A request given up because no answer came in time: a failure of the network, not of the server. */
export class RequestTimedOutError extends Error {
  constructor() {
    super('the server did not answer in time');
    this.name = 'RequestTimedOutError';
  }
}

// Gives a request up once its bound passes with nothing heard; whatever is heard starts the bound
// afresh. Aborting also makes the browser drop the connection under it: a connection that died
// without a word (a NAT or proxy that forgot it) is then never handed to another request.
class Deadline {
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private unlink = () => {};
  private timedOut = false;

  constructor(outer: AbortSignal | undefined) {
    if (!outer) return;
    const abort = () => this.controller.abort(outer.reason);
    if (outer.aborted) abort();
    outer.addEventListener('abort', abort, { once: true });
    this.unlink = () => outer.removeEventListener('abort', abort);
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  /** Waits on the network again, for at most `ms`. */
  wait(ms: number): void {
    clearTimeout(this.timer);
    if (this.signal.aborted) return;
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.controller.abort(new RequestTimedOutError());
    }, ms);
  }

  /** Not waiting on the network (the reader has what came so far). */
  pause(): void {
    clearTimeout(this.timer);
  }

  end(): void {
    this.pause();
    this.unlink();
  }

  /** The failure to report for `err`: the deadline's own once it gave the request up. */
  failure(err: unknown): unknown {
    return this.timedOut ? new RequestTimedOutError() : err;
  }
}

// The answer's body, read under the deadline: each piece must come within the bound of the last.
// Only a read that waits on the network counts, never a reader busy with what it has.
function watchedBody(body: ReadableStream<Uint8Array>, deadline: Deadline, ms: number): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      deadline.wait(ms);
      let piece: ReadableStreamReadResult<Uint8Array>;
      try {
        piece = await reader.read();
      } catch (err) {
        deadline.end();
        controller.error(deadline.failure(err));
        return;
      }
      deadline.pause();
      if (piece.done) {
        deadline.end();
        controller.close();
      } else {
        controller.enqueue(piece.value);
      }
    },
    cancel(reason) {
      deadline.end();
      return reader.cancel(reason);
    },
  });
}

// Statuses whose answer has no body.
const NO_BODY = new Set([204, 205, 304]);

/** A 2xx answer as it stands; any other fails with its failure text. */
async function answered(res: Response): Promise<Response> {
  if (!isSuccess(res)) throw new RequestFailedError(await failureText(res), res.status);
  return res;
}

/** `answered`, with the body of a 2xx answer read under the deadline. */
async function answeredInTime(res: Response, deadline: Deadline, ms: number): Promise<Response> {
  try {
    await answered(res);
  } catch (err) {
    deadline.end();
    throw err;
  }
  if (!res.body || NO_BODY.has(res.status)) {
    deadline.end();
    return res;
  }
  return new Response(watchedBody(res.body, deadline, ms), {
    status: res.status,
    statusText: res.statusText,
    headers: res.headers,
  });
}

export interface JsonRequest {
  method?: string;
  headers?: Record<string, string>;
  /** Sent as JSON text when given; a Blob is JSON text already written (in parts), sent as it stands. */
  body?: unknown;
  cache?: RequestCache;
  signal?: AbortSignal;
  /** When the request is given up for want of an answer; the defaults unless given. */
  deadlines?: RequestDeadlines;
}

// A request's body as sent: a Blob as it is (its text is JSON already), anything else as JSON.
const bodyText = (body: unknown): Blob | string => (body instanceof Blob ? body : JSON.stringify(body));

/**
 * Sends one request; resolves to the answer when its status is 2xx, else fails with its failure
 * text. A request that gets no answer within its deadline fails with `RequestTimedOutError`.
 */
export async function sendRequest(url: string, request: JsonRequest = {}): Promise<Response> {
  const { method, headers, body, cache, signal, deadlines = DEFAULT_REQUEST_DEADLINES } = request;
  const deadline = new Deadline(signal);
  const init: RequestInit = { signal: deadline.signal };
  if (method !== undefined) init.method = method;
  if (headers !== undefined) init.headers = headers;
  if (body !== undefined) init.body = bodyText(body);
  if (cache !== undefined) init.cache = cache;
  deadline.wait(deadlines.answerMs);
  let res: Response;
  try {
    res = await fetch(url, init);
  } catch (err) {
    deadline.end();
    throw deadline.failure(err);
  }
  return answeredInTime(res, deadline, deadlines.answerMs);
}

/**
 * Sends an upload as `sendRequest` sends a request, watching its body leave: it is given up only
 * once its body stands still for `uploadStallMs`, or, once all of it is sent, as any request is.
 * (A fetch tells nothing of how far its body got; a large upload on a slow network takes minutes.)
 */
export function sendUpload(url: string, request: JsonRequest): Promise<Response> {
  const { method = 'POST', headers = {}, body, signal, deadlines = DEFAULT_REQUEST_DEADLINES } = request;
  const deadline = new Deadline(signal);
  return new Promise<Response>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.responseType = 'arraybuffer';
    const giveUp = () => xhr.abort();
    deadline.signal.addEventListener('abort', giveUp, { once: true });
    const settle = () => {
      deadline.end();
      deadline.signal.removeEventListener('abort', giveUp);
    };
    xhr.upload.onprogress = () => deadline.wait(deadlines.uploadStallMs);
    xhr.upload.onload = () => deadline.wait(deadlines.answerMs);
    xhr.onprogress = () => deadline.wait(deadlines.answerMs);
    xhr.onload = () => {
      settle();
      // The whole answer is in by now.
      const res = new Response(NO_BODY.has(xhr.status) ? null : (xhr.response as ArrayBuffer), {
        status: xhr.status,
        statusText: xhr.statusText,
      });
      resolve(answered(res));
    };
    // The platform's text for a request that never reached the server, as a fetch gives it.
    xhr.onerror = () => {
      settle();
      reject(new TypeError('Failed to fetch'));
    };
    xhr.onabort = () => {
      settle();
      reject(deadline.failure(deadline.signal.reason));
    };
    // Stopped before it began: no event would say so.
    if (deadline.signal.aborted) {
      settle();
      return reject(deadline.signal.reason);
    }
    deadline.wait(deadlines.uploadStallMs);
    xhr.send(body === undefined ? null : bodyText(body));
  });
}

/** `sendRequest`, answering the parsed JSON, or undefined for 204. */
export async function requestJson<T = unknown>(url: string, request: JsonRequest = {}): Promise<T> {
  return readJson<T>(await sendRequest(url, request));
}

/** The parsed JSON of an answer, or undefined for 204. */
export async function readJson<T = unknown>(res: Response): Promise<T> {
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

// Values inserted into an address are encoded, so a value holding "/", "?", "#" or "&" can never
// address another endpoint. "." and ".." survive any encoding (URL parsing resolves them even as
// %2e), so they are refused outright.
function pathValue(value: string | number): string {
  const text = String(value);
  if (text === '.' || text === '..') throw new Error('invalid path value');
  return encodeURIComponent(text);
}

/** Tag for API paths: every inserted value is encoded as one path segment. */
export function apiPath(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  return strings.reduce((out, part, i) => out + pathValue(values[i - 1]!) + part);
}
