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

export interface JsonRequest {
  method?: string;
  headers?: Record<string, string>;
  /** Sent as JSON text when given; a Blob is JSON text already written (in parts), sent as it stands. */
  body?: unknown;
  cache?: RequestCache;
  signal?: AbortSignal;
}

/** Sends one request; resolves to the answer when its status is 2xx, else fails with its failure text. */
export async function sendRequest(url: string, request: JsonRequest = {}): Promise<Response> {
  const { method, headers, body, cache, signal } = request;
  const init: RequestInit = {};
  if (method !== undefined) init.method = method;
  if (headers !== undefined) init.headers = headers;
  if (body !== undefined) init.body = body instanceof Blob ? body : JSON.stringify(body);
  if (cache !== undefined) init.cache = cache;
  if (signal !== undefined) init.signal = signal;
  const res = await fetch(url, init);
  if (!isSuccess(res)) throw new RequestFailedError(await failureText(res), res.status);
  return res;
}

/** `sendRequest`, answering the parsed JSON, or undefined for 204. */
export async function requestJson<T = unknown>(url: string, request: JsonRequest = {}): Promise<T> {
  const res = await sendRequest(url, request);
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
