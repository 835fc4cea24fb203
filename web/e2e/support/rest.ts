// REST calls from a test or benchmark process, with the client's headers.

/** A REST call below /api/v1 with the client's headers; answers parsed JSON, throws the server's message. */
export type Rest = <T = unknown>(method: string, path: string, body?: unknown, token?: string) => Promise<T>;

export function restClient(baseUrl: string, clientId = 'e2e-seed'): Rest {
  return async <T>(method: string, path: string, body?: unknown, token?: string): Promise<T> => {
    const headers: Record<string, string> = {
      'content-type': 'application/json',
      'x-velmio-client-version': '0.1.0',
      'x-velmio-client-id': clientId,
    };
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(`${baseUrl}/api/v1${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) {
      const data = (await res.json().catch(() => null)) as { message?: unknown } | null;
      throw new Error(typeof data?.message === 'string' ? data.message : `${method} ${path}: ${res.status}`);
    }
    return (res.status === 204 ? undefined : await res.json()) as T;
  };
}
