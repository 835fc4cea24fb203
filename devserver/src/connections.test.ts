import { request } from 'node:http';
import { connect, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from './testing/testServer';

// Every address of 127.0.0.0/8 reaches a server on 127.0.0.1: a connection made from
// 127.0.0.2 is another address to the server.

/** A connection from `from` that sends nothing unless told, with all it receives until it closes. */
function rawConnection(server: TestServer, from = '127.0.0.1') {
  let received = '';
  const socket: Socket = connect({ port: server.port, host: '127.0.0.1', localAddress: from });
  socket.on('data', (chunk) => (received += chunk.toString()));
  const connected = new Promise<void>((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const closed = new Promise<string>((resolve) => {
    socket.on('error', () => undefined);
    socket.on('close', () => resolve(received));
  });
  return { socket, connected, closed };
}

/** A GET over a connection of its own from `from`, closed after the answer. */
function get(server: TestServer, path: string, from: string) {
  return new Promise<{ status: number; body: string }>((resolve, reject) => {
    const req = request(`${server.url}${path}`, { localAddress: from, agent: false }, (res) => {
      let body = '';
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode!, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

/** How long a test waits for the server to notice what a client did. */
const WAIT = { timeout: 10_000, interval: 20 };

describe('connections from one address', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer({ maxConnectionsPerAddress: 3 });
  });
  afterAll(() => server.stop());

  it('are refused past the cap while another address is served, and taken again once one closes', async () => {
    const held = [rawConnection(server), rawConnection(server), rawConnection(server)];
    await Promise.all(held.map((c) => c.connected));

    // The server takes connections in the order they were made, so this one is the fourth.
    const over = rawConnection(server);
    await over.connected;
    over.socket.write('GET /api/v1/auth/sso/methods HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    const refusal = await over.closed;
    expect(refusal).toMatch(/^HTTP\/1\.1 503 /);
    expect(refusal).toContain('{"message":"Too many connections from this address"}');

    expect(await get(server, '/api/v1/auth/sso/methods', '127.0.0.2')).toEqual({
      status: 200,
      body: '{"oidc":false,"ldap":false}',
    });

    held[0]!.socket.destroy();
    await vi.waitFor(
      async () => expect((await get(server, '/api/v1/auth/sso/methods', '127.0.0.1')).status).toBe(200),
      WAIT,
    );
    for (const c of held) c.socket.destroy();
  });
});

describe('a request whose headers do not come', () => {
  it('is answered 408 and closed after the headers time limit, and so is a connection that sends nothing', async () => {
    const server = await startTestServer({ headersTimeoutMs: 300 });
    try {
      const silent = rawConnection(server);
      const partial = rawConnection(server);
      await partial.connected;
      partial.socket.write('POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n');
      const bound = new Promise<string>((resolve) => setTimeout(() => resolve('still open'), 10_000).unref());
      for (const connection of [silent, partial]) {
        expect(await Promise.race([connection.closed, bound])).toMatch(/^HTTP\/1\.1 408 /);
      }
    } finally {
      await server.stop();
    }
  });
});
