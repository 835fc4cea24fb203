// A TCP pass-through between one browser context and the development server, for tests of what
// a network does to the realtime link: it can freeze the links open now (no byte passes either
// way, and neither side hears a FIN or a RST, as with a laptop asleep or a NAT that forgot them),
// cut each new link just after its upgrade reached the page, or refuse every connection for a
// while. Other connections pass as they are.
import { createServer, connect, type Server, type Socket } from 'node:net';

export interface PassThrough {
  /** The address pages use instead of the server's, e.g. "http://127.0.0.1:40123". */
  readonly url: string;
  /** Realtime upgrades asked for through it so far. */
  readonly upgrades: number;
  /** `ping` frames carried to the page on links that are not frozen. */
  readonly pings: number;
  /** Stops carrying bytes on every realtime link open now, without closing it; answers how many. */
  freezeLinks(): number;
  /** While on, each realtime link is cut right after the page got its upgrade answer. */
  dropUpgrades(on: boolean): void;
  /** While on, every open connection is cut and new ones are closed as they come. */
  refuse(on: boolean): void;
  close(): Promise<void>;
}

interface Pair {
  page: Socket;
  server: Socket;
  link: boolean;
  frozen: boolean;
}

const UPGRADE = /^GET \/api\/v1\/ws\?/;

export async function startPassThrough(target: string): Promise<PassThrough> {
  const { hostname, port } = new URL(target);
  const pairs = new Set<Pair>();
  let upgrades = 0;
  let pings = 0;
  let dropping = false;
  let refusing = false;

  const end = (pair: Pair) => {
    pairs.delete(pair);
    pair.page.destroy();
    pair.server.destroy();
  };

  const proxy: Server = createServer((page) => {
    if (refusing) return void page.destroy();
    const server = connect(Number(port), hostname);
    const pair: Pair = { page, server, link: false, frozen: false };
    pairs.add(pair);
    page.on('data', (chunk: Buffer) => {
      if (pair.frozen) return;
      if (!pair.link && UPGRADE.test(chunk.toString('latin1', 0, 32))) {
        pair.link = true;
        upgrades += 1;
      }
      server.write(chunk);
    });
    server.on('data', (chunk: Buffer) => {
      if (pair.frozen) return;
      if (pair.link && chunk.includes('"type":"ping"')) pings += 1;
      if (pair.link && dropping && chunk.toString('latin1', 0, 12) === 'HTTP/1.1 101') {
        // The page sees its socket open, then closed at once.
        pairs.delete(pair);
        page.end(chunk);
        server.destroy();
        return;
      }
      page.write(chunk);
    });
    // A frozen link carries nothing, its end included: the other side never hears of it.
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

  return {
    url: `http://127.0.0.1:${address.port}`,
    get upgrades() {
      return upgrades;
    },
    get pings() {
      return pings;
    },
    freezeLinks() {
      let frozen = 0;
      for (const pair of pairs) {
        if (pair.link && !pair.frozen) {
          pair.frozen = true;
          frozen += 1;
        }
      }
      return frozen;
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
