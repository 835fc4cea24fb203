// Reading request bodies fairly: a bound on the bytes of all bodies being read at once, shares of
// it per account and per address, room for small requests that uploads cannot take, and a
// minimum rate that a body must keep while it is read.
import type { IncomingMessage } from 'node:http';
import { HttpError, badRequest, peerAddress } from './http';
import { MAX_JSON_DEPTH, nestedDeeperThan } from './jsonDepth';

/** How many bytes of one kind of body may be held at once: by everyone, and by one client. */
export interface PoolLimits {
  totalBytes: number;
  /** What one account may hold, and separately what one address may hold. */
  perClientBytes: number;
}

/** The least a body must send in each window while it is read. */
export interface BodyRate {
  minBytesPerSecond: number;
  windowMs: number;
}

/**
 * Lower than any real link: half the steady 512 B/s at which an honest upload was seen, so it
 * passes with room, while a client that sends a byte now and then to hold its share is cut.
 */
export const DEFAULT_MIN_BODY_BYTES_PER_SECOND = 256;
/** As long as a body could once send nothing, so no client that passed before is cut now. */
export const DEFAULT_BODY_RATE_WINDOW_MS = 30_000;

const busy = () => new HttpError(503, 'Server busy: too many request bodies at once');
/** A body that fell below the minimum rate; its connection is closed once this is answered. */
const tooSlow = () => new HttpError(408, 'Request body timed out');

/**
 * The bytes held by the bodies of one kind being read, all together and per client (the keys
 * of an account and of an address). A body holds the bytes that have arrived of it, as they
 * arrive, until it is read; what it declares holds nothing.
 */
export class BodyPool {
  private held = 0;
  private heldByClient = new Map<string, number>();

  constructor(readonly limits: PoolLimits) {}

  get heldBytes(): number {
    return this.held;
  }

  heldBy(client: string): number {
    return this.heldByClient.get(client) ?? 0;
  }

  /** Holds `bytes` more for each of `clients`; a 503 when that would pass the bound or any share. */
  take(clients: readonly string[], bytes: number): void {
    const { totalBytes, perClientBytes } = this.limits;
    if (this.held + bytes > totalBytes) throw busy();
    for (const client of clients) if (this.heldBy(client) + bytes > perClientBytes) throw busy();
    this.held += bytes;
    for (const client of clients) this.heldByClient.set(client, this.heldBy(client) + bytes);
  }

  give(clients: readonly string[], bytes: number): void {
    this.held -= bytes;
    for (const client of clients) {
      const left = this.heldBy(client) - bytes;
      if (left > 0) this.heldByClient.set(client, left);
      else this.heldByClient.delete(client);
    }
  }
}

/**
 * One budget for every body being read, so that many large bodies together cannot take the
 * server's memory. File uploads and the other bodies (sign-in, messages, tickets, key copies:
 * what a person waits on) draw from pools of their own, so uploads never leave a small request
 * without room; within each pool one account, and one address, hold at most a share.
 */
export class BodyBudget {
  readonly uploads: BodyPool;
  readonly small: BodyPool;

  constructor(
    uploads: PoolLimits,
    small: PoolLimits,
    readonly rate: BodyRate = {
      minBytesPerSecond: DEFAULT_MIN_BODY_BYTES_PER_SECOND,
      windowMs: DEFAULT_BODY_RATE_WINDOW_MS,
    },
  ) {
    this.uploads = new BodyPool(uploads);
    this.small = new BodyPool(small);
  }

  /** Bytes held now by the bodies being read, of both kinds. */
  get heldBytes(): number {
    return this.uploads.heldBytes + this.small.heldBytes;
  }
}

/** Who sends a body: its account once known. */
export interface BodySender {
  accountId?: string;
  /** The body carries a file. */
  upload?: boolean;
}

/** The shares a body counts against: its address always, its account once known. */
export function bodyClients(req: IncomingMessage, accountId?: string): string[] {
  const address = `address ${peerAddress(req.socket)}`;
  return accountId === undefined ? [address] : [address, `account ${accountId}`];
}

/**
 * The bytes of the request body, counted against the budget as they arrive. A body above
 * `limitBytes` is refused (413); a refused body, or one that falls below the minimum rate, is not
 * read on.
 */
function readBodyBytes(req: IncomingMessage, limitBytes: number, budget: BodyBudget | undefined, sender: BodySender) {
  const pool = budget && (sender.upload ? budget.uploads : budget.small);
  const clients = bodyClients(req, sender.accountId);
  return new Promise<Buffer>((resolve, reject) => {
    const chunks: Buffer[] = [];
    let total = 0;
    let done = false;
    let inWindow = 0;
    let timer: NodeJS.Timeout | undefined;
    const rate = budget && budget.rate.minBytesPerSecond > 0 ? budget.rate : undefined;
    const endWindow = (least: number, windowMs: number) => {
      // Judged once the bytes already waiting on the connection are read: a server that was busy
      // must not take its own delay for a slow client.
      setImmediate(() => {
        if (done) return;
        if (inWindow < least) return finish(tooSlow());
        inWindow = 0;
        timer = setTimeout(endWindow, windowMs, least, windowMs);
      });
    };
    if (rate) {
      const least = (rate.minBytesPerSecond * rate.windowMs) / 1000;
      timer = setTimeout(endWindow, rate.windowMs, least, rate.windowMs);
    }
    const finish = (err?: unknown) => {
      done = true;
      clearTimeout(timer);
      req.off('data', onData).off('end', onEnd).off('error', onGone).off('close', onGone);
      pool?.give(clients, total);
      if (err === undefined) resolve(Buffer.concat(chunks, total));
      else reject(err);
    };
    const onData = (chunk: Buffer) => {
      if (total + chunk.length > limitBytes) return finish(new HttpError(413, 'Request body too large'));
      try {
        pool?.take(clients, chunk.length);
      } catch (err) {
        return finish(err);
      }
      total += chunk.length;
      inWindow += chunk.length;
      chunks.push(chunk);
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
  sender: BodySender = {},
): Promise<unknown> {
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > limitBytes) throw new HttpError(413, 'Request body too large');
  const text = (await readBodyBytes(req, limitBytes, budget, sender)).toString('utf8');
  if (text.trim() === '') return undefined;
  if (nestedDeeperThan(text, MAX_JSON_DEPTH)) throw badRequest('Request body is nested too deeply');
  try {
    return JSON.parse(text);
  } catch {
    throw badRequest('Request body is not valid JSON');
  }
}
