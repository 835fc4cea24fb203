// The lowest layer of the client's traffic with its server: build constants, the installation
// identifier, the session token, the REST request helper and the raw file download.

export const CLIENT_VERSION = '0.1.0';
export const BUILD_ID: string = __VELMIO_BUILD_ID__;

const CLIENT_ID_KEY = 'velmio.client_id';
const TOKEN_KEY = 'velmio.token';

export function getClientId(): string {
  const stored = localStorage.getItem(CLIENT_ID_KEY);
  if (stored) return stored;
  const id =
    typeof crypto !== 'undefined' && 'randomUUID' in crypto
      ? crypto.randomUUID()
      : `cid-${Math.random().toString(36).slice(2)}-${Date.now()}`;
  localStorage.setItem(CLIENT_ID_KEY, id);
  return id;
}

export function clientHeaders(): Record<string, string> {
  return {
    'x-velmio-client-version': CLIENT_VERSION,
    'x-velmio-client-id': getClientId(),
  };
}

/**
 * The headers of a REST request, from a token and installation identifier handed in; free of
 * storage, so a worker builds the same request as the page.
 */
export function requestHeaders(token: string | null, clientId: string): Record<string, string> {
  return {
    'content-type': 'application/json',
    'x-velmio-client-version': CLIENT_VERSION,
    'x-velmio-client-id': clientId,
    ...(token ? { authorization: `Bearer ${token}` } : {}),
  };
}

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

export function getToken(): string | null {
  return localStorage.getItem(TOKEN_KEY);
}

export function setToken(token?: string | null): void {
  if (token) localStorage.setItem(TOKEN_KEY, token);
  else localStorage.removeItem(TOKEN_KEY);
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
  return strings.reduce((out, part, i) => out + pathValue(values[i - 1]) + part);
}

function authorization(): Record<string, string> {
  const token = getToken();
  return token ? { authorization: `Bearer ${token}` } : {};
}

export async function apiRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method, headers: requestHeaders(getToken(), getClientId()) };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(`/api/v1${path}`, init);
  if (res.status < 200 || res.status > 299) throw new Error(await failureText(res));
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

export async function downloadFile(fileId: string): Promise<Uint8Array> {
  const res = await fetch(`/api/v1/files/${pathValue(fileId)}`, { headers: authorization() });
  if (res.status < 200 || res.status > 299) throw new Error('download failed');
  return new Uint8Array(await res.arrayBuffer());
}
