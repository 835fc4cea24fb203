// Small HTTP helpers shared by the REST, admin and static handlers.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { MAX_JSON_DEPTH, nestedDeeperThan } from './jsonDepth';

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
    // The rest of a stalled body may never come: the connection is not kept for another request.
    if (err.status === 408) res.setHeader('connection', 'close');
    sendJson(res, err.status, { message: err.message });
    return;
  }
  console.error('devserver: unexpected error', err);
  sendJson(res, 500, { message: 'Internal server error' });
}

/** How long a body being read may send nothing before it is given up. */
export const DEFAULT_BODY_STALL_TIMEOUT_MS = 30_000;

const busy = () => new HttpError(503, 'Server busy: too many request bodies at once');

/**
 * One bound on the bytes of all request bodies being read at once, so that many large bodies
 * together cannot take the server's memory. A body holds the bytes that have arrived of it, as
 * they arrive, until it is read; it is parsed before any other body is read on. One client (an
 * account, or an address before anyone is known) holds at most its share, so the rest stays for
 * the others; a body that sends nothing for the stall timeout is given up and gives back what it
 * held.
 */
export class BodyBudget {
  private held = 0;
  private heldByClient = new Map<string, number>();

  constructor(
    readonly limitBytes: number,
    readonly clientShareBytes = limitBytes,
    readonly stallTimeoutMs = DEFAULT_BODY_STALL_TIMEOUT_MS,
  ) {}

  /** Bytes held now by the bodies being read. */
  get heldBytes(): number {
    return this.held;
  }

  /** Bytes held now by the bodies of one client. */
  heldBy(client: string): number {
    return this.heldByClient.get(client) ?? 0;
  }

  /** Holds `bytes` more for `client`; a 503 when that would pass the bound or the client's share. */
  take(client: string, bytes: number): void {
    const mine = this.heldBy(client);
    if (this.held + bytes > this.limitBytes || mine + bytes > this.clientShareBytes) throw busy();
    this.held += bytes;
    this.heldByClient.set(client, mine + bytes);
  }

  give(client: string, bytes: number): void {
    this.held -= bytes;
    const left = this.heldBy(client) - bytes;
    if (left > 0) this.heldByClient.set(client, left);
    else this.heldByClient.delete(client);
  }
}

/** Whose share of the body budget a request's body counts against: its account once known, else its address. */
export function bodyClient(req: IncomingMessage, accountId?: string): string {
  return accountId !== undefined ? `account ${accountId}` : `address ${req.socket?.remoteAddress ?? ''}`;
}

/** A body that sent nothing for the stall timeout; its connection is closed once this is answered. */
const bodyStalled = () => new HttpError(408, 'Request body timed out');

/**
 * The bytes of the request body, counted against the budget as they arrive. A body above
 * `limitBytes` is refused (413); a refused or stalled body is not read on.
 */
function readBodyBytes(req: IncomingMessage, limitBytes: number, budget: BodyBudget | undefined, client: string) {
  return new Promise<Buffer>((resolve, reject) => {
    const chunks: Buffer[] = [];
    let total = 0;
    const timer = budget && setTimeout(() => finish(bodyStalled()), budget.stallTimeoutMs);
    const finish = (err?: unknown) => {
      if (timer) clearTimeout(timer);
      req.off('data', onData).off('end', onEnd).off('error', onGone).off('close', onGone);
      budget?.give(client, total);
      if (err === undefined) resolve(Buffer.concat(chunks, total));
      else reject(err);
    };
    const onData = (chunk: Buffer) => {
      if (total + chunk.length > limitBytes) return finish(new HttpError(413, 'Request body too large'));
      try {
        budget?.take(client, chunk.length);
      } catch (err) {
        return finish(err);
      }
      total += chunk.length;
      chunks.push(chunk);
      timer?.refresh();
    };
    const onEnd = () => finish();
    // Reset or closed before its end: the client went away, and nothing will read the answer.
    const onGone = (cause?: unknown) =>
      finish(Object.assign(new HttpError(400, 'Request body ended early'), { cause }));
    if (req.destroyed) return onGone();
    req.on('data', onData).on('end', onEnd).on('error', onGone).on('close', onGone);
  });
}

/**
 * Reads the request body as JSON; an empty body reads as undefined. A body above `limitBytes` is
 * refused (413), before any of it is read when its length is declared.
 */
export async function readJsonBody(
  req: IncomingMessage,
  limitBytes: number,
  budget?: BodyBudget,
  client = bodyClient(req),
): Promise<unknown> {
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > limitBytes) throw new HttpError(413, 'Request body too large');
  const text = (await readBodyBytes(req, limitBytes, budget, client)).toString('utf8');
  if (text.trim() === '') return undefined;
  if (nestedDeeperThan(text, MAX_JSON_DEPTH)) throw badRequest('Request body is nested too deeply');
  try {
    return JSON.parse(text);
  } catch {
    throw badRequest('Request body is not valid JSON');
  }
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
