// A stand-in server for component tests: `fetch` answers from a table, and every request is kept.
import { vi } from 'vitest';

export interface SentRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

export type Route = () => Response | Promise<Response>;

/**
 * Stubs `fetch` with a table of answers keyed "METHOD /path"; an unknown address answers 404.
 * Returns the list of requests, in the order sent.
 */
export function fakeServer(routes: Record<string, Route>): SentRequest[] {
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      sent.push({
        method,
        url,
        headers: (init.headers ?? {}) as Record<string, string>,
        body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
      });
      const route = routes[`${method} ${url}`];
      return route ? route() : Response.json({ message: 'not found' }, { status: 404, statusText: 'Not Found' });
    }),
  );
  return sent;
}

export const json =
  (body: unknown, status = 200, statusText = '') =>
  () =>
    Response.json(body, { status, statusText });

export const offline = () => Promise.reject(new TypeError('Failed to fetch'));
