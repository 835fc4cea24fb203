// Connections: how many one address may hold open, and how long a request's headers may take.
// Each open connection holds a file descriptor, and the process has few; without these bounds
// one address could hold them all with idle connections and lock everyone else out.
import type { Server, ServerOptions } from 'node:http';
import type { Socket } from 'node:net';
import { guarded } from './guard';
import { peerAddress, rawJsonAnswer } from './http';

/**
 * A browser holds at most six connections to a server and one per open channel's realtime link,
 * so this leaves room for a team of some thirty people behind one address, while one address
 * holds at most a quarter of a 1,024-descriptor process.
 */
export const DEFAULT_MAX_CONNECTIONS_PER_ADDRESS = 256;
/** Headers come in one packet or a few; a connection that sends none in this time is closed. */
export const DEFAULT_HEADERS_TIMEOUT_MS = 20_000;

/**
 * Options of the HTTP server: the headers of each request (a new connection's first one
 * included) must arrive within `headersTimeoutMs`, else 408 and the connection closes. There is
 * no limit on a whole request: a body is bounded by its minimum rate instead, so a large upload
 * on a slow link that keeps that rate is never cut.
 */
export function httpServerOptions(headersTimeoutMs: number): ServerOptions {
  return {
    headersTimeout: headersTimeoutMs,
    requestTimeout: 0,
    // How often the server looks for headers past their time.
    connectionsCheckingInterval: Math.min(1000, Math.max(10, Math.floor(headersTimeoutMs / 4))),
  };
}

/**
 * Lets at most `max` connections from one address be open at once; one more is answered 503
 * and closed. A refused connection never reaches the HTTP server's own handling, so nothing it
 * sends is read or acted on. Call before the server listens.
 */
export function capConnectionsPerAddress(server: Server, max: number): void {
  const handlers = server.listeners('connection') as Array<(socket: Socket) => void>;
  server.removeAllListeners('connection');
  const open = new Map<string, number>();
  server.on(
    'connection',
    guarded('connection', (socket: Socket) => {
      const address = peerAddress(socket);
      const count = open.get(address) ?? 0;
      if (count >= max) return refuse(socket);
      open.set(address, count + 1);
      socket.once('close', () => {
        const left = (open.get(address) ?? 1) - 1;
        if (left > 0) open.set(address, left);
        else open.delete(address);
      });
      for (const handler of handlers) handler.call(server, socket);
    }),
  );
}

function refuse(socket: Socket): void {
  socket.on('error', () => socket.destroy());
  socket.end(rawJsonAnswer(503, 'Service Unavailable', 'Too many connections from this address'), () =>
    socket.destroy(),
  );
}
