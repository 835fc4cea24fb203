// REST calls from a test or benchmark process, with the client's headers.
import { API_PREFIX, requestHeaders, requestJson } from '../wire/request';

/** A REST call below /api/v1 with the client's headers; answers parsed JSON, throws the server's message. */
export type Rest = <T = unknown>(method: string, path: string, body?: unknown, token?: string) => Promise<T>;

export function restClient(baseUrl: string, clientId = 'e2e-seed'): Rest {
  return <T>(method: string, path: string, body?: unknown, token?: string) =>
    requestJson<T>(`${baseUrl}${API_PREFIX}${path}`, { method, headers: requestHeaders(token, clientId), body });
}
