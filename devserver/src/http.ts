// Small HTTP helpers shared by the REST, admin and static handlers.
import type { ServerResponse } from 'node:http';
import type { Socket } from 'node:net';

/** A refusal that reaches the client as `{ "message": … }` with its status. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'HttpError';
  }
}

export const badRequest = (message: string) => new HttpError(400, message);
export const notFound = (message = 'Not found') => new HttpError(404, message);
export const forbidden = (message: string) => new HttpError(403, message);

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  sendJsonBytes(res, status, Buffer.from(JSON.stringify(body)));
}

/** An answer already written as JSON. */
export function sendJsonBytes(res: ServerResponse, status: number, body: Buffer): void {
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': body.length,
    // Answers carry session data; no cache may keep them.
    'cache-control': 'no-store',
  });
  res.end(body);
}

/** About how much of a list answer is handed to the socket at once. */
export const LIST_PIECE_BYTES = 1024 * 1024;

const [OPEN, COMMA, CLOSE] = ['[', ',', ']'].map((c) => Buffer.from(c)) as [Buffer, Buffer, Buffer];

/** The bytes of the JSON list of entries already written as JSON. */
export const jsonListLength = (entries: readonly Buffer[]): number =>
  entries.reduce((sum, entry) => sum + entry.length, 2 + Math.max(0, entries.length - 1));

/**
 * The JSON list of entries already written as JSON, in pieces of about `pieceBytes` (an entry
 * larger than that is one piece): never one string or buffer of the whole list.
 */
export function* jsonListPieces(entries: readonly Buffer[], pieceBytes = LIST_PIECE_BYTES): Generator<Buffer> {
  let batch: Buffer[] = [OPEN];
  let size = OPEN.length;
  for (let i = 0; i < entries.length; i++) {
    if (i > 0) batch.push(COMMA);
    batch.push(entries[i]!);
    size += (i > 0 ? COMMA.length : 0) + entries[i]!.length;
    if (size >= pieceBytes) {
      yield Buffer.concat(batch, size);
      batch = [];
      size = 0;
    }
  }
  batch.push(CLOSE);
  yield Buffer.concat(batch, size + CLOSE.length);
}

/** Answers a JSON list of entries already written as JSON, piece by piece as the socket takes them. */
export async function sendJsonList(
  res: ServerResponse,
  status: number,
  entries: readonly Buffer[],
  pieceBytes = LIST_PIECE_BYTES,
): Promise<void> {
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': jsonListLength(entries),
    'cache-control': 'no-store',
  });
  for (const piece of jsonListPieces(entries, pieceBytes)) {
    if (res.destroyed) return;
    if (!res.write(piece)) await drained(res);
  }
  res.end();
}

/** Resolves when the answer takes more bytes again, or can take none any more. */
const drained = (res: ServerResponse) =>
  new Promise<void>((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });

export function sendNoContent(res: ServerResponse): void {
  res.writeHead(204, { 'cache-control': 'no-store' });
  res.end();
}

export function sendError(res: ServerResponse, err: unknown): void {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  if (err instanceof HttpError) {
    // The rest of a body that came too slowly may never come: the connection is not kept for
    // another request.
    if (err.status === 408) res.setHeader('connection', 'close');
    sendJson(res, err.status, { message: err.message });
    return;
  }
  console.error('devserver: unexpected error', err);
  sendJson(res, 500, { message: 'Internal server error' });
}

/** Matches `/a/:x/b` style patterns against a path, percent-decoding each parameter. */
function matchPath(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split('/');
  const have = path.split('/');
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    const w = want[i]!;
    const h = have[i]!;
    if (w.startsWith(':')) {
      if (h === '') return null;
      try {
        params[w.slice(1)] = decodeURIComponent(h);
      } catch {
        throw badRequest('Malformed path');
      }
    } else if (w !== h) {
      return null;
    }
  }
  return params;
}

/**
 * The route that answers the method and path, with the path's parameters. A path that some route
 * knows under another method is refused with 405, any other with 404.
 */
export function findRoute<R extends { method: string; pattern: string }>(
  routes: readonly R[],
  method: string | undefined,
  path: string,
): { route: R; params: Record<string, string> } {
  let pathMatched = false;
  for (const route of routes) {
    const params = matchPath(route.pattern, path);
    if (!params) continue;
    pathMatched = true;
    if (route.method === method) return { route, params };
  }
  throw pathMatched ? new HttpError(405, 'Method not allowed') : new HttpError(404, 'Not found');
}

/** The body as a JSON object, or a 400 naming what was expected. */
export function objectBody(body: unknown): Record<string, unknown> {
  if (body === undefined) return {};
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw badRequest('Request body must be a JSON object');
  }
  return body as Record<string, unknown>;
}

export function isLoopbackAddress(address: string | undefined): boolean {
  if (!address) return false;
  return address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.');
}

/** The peer's address, an IPv4 peer of a dual-stack socket written as IPv4. */
export function peerAddress(socket: Pick<Socket, 'remoteAddress'> | undefined): string {
  const address = socket?.remoteAddress ?? '';
  return address.startsWith('::ffff:') && address.includes('.') ? address.slice('::ffff:'.length) : address;
}

/**
 * A whole JSON answer as raw bytes, for a connection the HTTP server does not handle (a refused
 * connection or upgrade); the connection closes after it.
 */
export function rawJsonAnswer(status: number, reason: string, message: string): string {
  const body = JSON.stringify({ message });
  return (
    `HTTP/1.1 ${status} ${reason}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
    `Connection: close\r\n\r\n${body}`
  );
}
