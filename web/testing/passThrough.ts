// A TCP pass-through between one browser context and the development server, for tests of what
// a network does to a page's connections: it can freeze the connections open now, realtime links
// alone or every one of them, keep-alive ones included (no byte passes either way, and neither
// side hears a FIN or a RST, as with a laptop asleep or a NAT that forgot them), freeze the next
// realtime link right after it opened, accept connections and never answer them (a server or path
// that hangs), cut each new link just after its upgrade reached the page, or refuse every
// connection for a while. Other connections pass as they are.
import { createServer, connect, type Server, type Socket } from 'node:net';

/** A request that went onto a connection that never answers it. */
export interface UnansweredRequest {
  /** Its method and path, e.g. "POST /api/v1/ws-ticket". */
  request: string;
  /** Whether the page has since let go of the connection (closed its end). */
  pageLetGo: boolean;
}

export interface PassThrough {
  /** The address pages use instead of the server's, e.g. "http://127.0.0.1:40123". */
  readonly url: string;
  /** Realtime upgrades asked for through it so far. */
  readonly upgrades: number;
  /** `ping` frames carried to the page on links that are not frozen. */
  readonly pings: number;
  /** Connections open now that carry requests (not realtime links) and still pass. */
  readonly requestConnections: number;
  /** Requests that went onto frozen or unanswered connections, in order. */
  readonly unanswered: readonly UnansweredRequest[];
  /** Stops carrying bytes on every realtime link open now, without closing it; answers how many. */
  freezeLinks(): number;
  /** Stops carrying bytes on every connection open now, keep-alive ones too; answers how many. */
  freezeAll(): number;
  /**
   * The next realtime link is frozen as soon as its upgrade answer reached the page: nothing after
   * that answer passes, not even a frame the server sent along with it.
   */
  freezeNextLinkAtOpen(): void;
  /** Links frozen so far as they opened. */
  readonly frozenAtOpen: number;
  /** While on, every connection open now is frozen and new ones are accepted but never answered. */
  stall(on: boolean): void;
  /** While on, each realtime link is cut right after the page got its upgrade answer. */
  dropUpgrades(on: boolean): void;
  /** While on, every open connection is cut and new ones are closed as they come. */
  refuse(on: boolean): void;
  close(): Promise<void>;
}

interface Pair {
  page: Socket;
  /** None for a connection that is never answered. */
  server: Socket | null;
  link: boolean;
  frozen: boolean;
  /** The requests it took while frozen. */
  unanswered: UnansweredRequest[];
}

const UPGRADE = /^GET \/api\/v1\/ws\?/;
const REQUEST_LINE = /^([A-Z]+) ([^ ?]+)[^ ]* HTTP\/1\.1\r\n/;

export async function startPassThrough(target: string): Promise<PassThrough> {
  const { hostname, port } = new URL(target);
  const pairs = new Set<Pair>();
  const unanswered: UnansweredRequest[] = [];
  let upgrades = 0;
  let pings = 0;
  let dropping = false;
  let refusing = false;
  let stalling = false;
  let freezeNextLink = false;
  let frozenAtOpen = 0;

  const end = (pair: Pair) => {
    pairs.delete(pair);
    pair.page.destroy();
    pair.server?.destroy();
  };

  // Bytes from the page that nobody will answer: each request they begin is kept.
  const swallow = (pair: Pair, chunk: Buffer) => {
    const line = REQUEST_LINE.exec(chunk.toString('latin1', 0, 256));
    if (!line) return;
    const request = { request: `${line[1]} ${line[2]}`, pageLetGo: false };
    pair.unanswered.push(request);
    unanswered.push(request);
  };

  const proxy: Server = createServer((page) => {
    if (refusing) return void page.destroy();
    const pair: Pair = { page, server: null, link: false, frozen: stalling, unanswered: [] };
    pairs.add(pair);
    page.on('error', () => undefined);
    page.on('close', () => {
      for (const request of pair.unanswered) request.pageLetGo = true;
    });
    page.on('data', (chunk: Buffer) => {
      if (pair.frozen) return swallow(pair, chunk);
      if (!pair.link && UPGRADE.test(chunk.toString('latin1', 0, 32))) {
        pair.link = true;
        upgrades += 1;
      }
      pair.server?.write(chunk);
    });
    if (stalling) return;
    const server = connect(Number(port), hostname);
    pair.server = server;
    server.on('data', (chunk: Buffer) => {
      if (pair.frozen) return;
      if (pair.link && chunk.includes('"type":"ping"')) pings += 1;
      const upgraded = pair.link && chunk.toString('latin1', 0, 12) === 'HTTP/1.1 101';
      if (upgraded && dropping) {
        // The page sees its socket open, then closed at once.
        pairs.delete(pair);
        page.end(chunk);
        server.destroy();
        return;
      }
      if (upgraded && freezeNextLink) {
        freezeNextLink = false;
        frozenAtOpen += 1;
        pair.frozen = true;
        // The upgrade answer alone: a frame the server sent with it (its first ping) is lost too.
        const head = chunk.indexOf('\r\n\r\n');
        return void page.write(head < 0 ? chunk : chunk.subarray(0, head + 4));
      }
      page.write(chunk);
    });
    // A frozen connection carries nothing, its end included: the other side never hears of it.
    const ended = () => {
      if (!pair.frozen) end(pair);
    };
    for (const socket of [page, server]) {
      socket.on('end', ended);
      socket.on('close', ended);
      socket.on('error', ended);
    }
  });
  await new Promise<void>((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const address = proxy.address();
  if (address === null || typeof address === 'string') throw new Error('the pass-through has no port');

  const freeze = (which: (pair: Pair) => boolean) => {
    let frozen = 0;
    for (const pair of pairs) {
      if (which(pair) && !pair.frozen) {
        pair.frozen = true;
        frozen += 1;
      }
    }
    return frozen;
  };

  return {
    url: `http://127.0.0.1:${address.port}`,
    get upgrades() {
      return upgrades;
    },
    get pings() {
      return pings;
    },
    get requestConnections() {
      return [...pairs].filter((pair) => !pair.link && !pair.frozen).length;
    },
    get unanswered() {
      return unanswered;
    },
    freezeLinks: () => freeze((pair) => pair.link),
    freezeAll: () => freeze(() => true),
    freezeNextLinkAtOpen() {
      freezeNextLink = true;
    },
    get frozenAtOpen() {
      return frozenAtOpen;
    },
    stall(on) {
      stalling = on;
      if (on) freeze(() => true);
    },
    dropUpgrades(on) {
      dropping = on;
    },
    refuse(on) {
      refusing = on;
      if (on) for (const pair of [...pairs]) end(pair);
    },
    async close() {
      for (const pair of [...pairs]) end(pair);
      await new Promise<void>((resolve) => proxy.close(() => resolve()));
    },
  };
}
