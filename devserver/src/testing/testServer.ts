// Shared by the server's tests: a server on a free port over a tiny web build, REST calls with
// their status, and realtime links whose frames can be awaited.
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket, { type RawData } from 'ws';
import { startDevServer, type DevServer, type DevServerOptions } from '../server';
import type { SecurityProfile, User } from '../../../web/wire/records';

export interface Reply<T = any> {
  status: number;
  body: T;
}

export interface TestServer extends DevServer {
  webDist: string;
  call<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<Reply<T>>;
  register(name: string): Promise<{ token: string; user: User }>;
  device(token: string, profile?: SecurityProfile): Promise<string>;
  link(token: string, channelId: string): Promise<Link>;
  /** A new workspace of `owner` with one channel, `members` added to it by e-mail. */
  channel(owner: { token: string }, members?: Array<{ user: { email: string } }>, name?: string): Promise<string>;
  stop(): Promise<void>;
}

export interface Link {
  socket: WebSocket;
  frames: any[];
  /** Resolves with the first frame (already received or still to come) that matches. */
  next(match: (frame: any) => boolean): Promise<any>;
}

const KEY_BYTES = { BASE: [800, 1312], STRONG: [1184, 1952], ULTRA: [1568, 2592] } as const;

function makeWebDist(): string {
  const dir = mkdtempSync(join(tmpdir(), 'velmio-dist-'));
  mkdirSync(join(dir, 'assets'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><div id="root"></div>');
  writeFileSync(join(dir, 'assets', 'index-abc.js'), 'console.log(1)');
  writeFileSync(join(dir, 'logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg"/>');
  writeFileSync(join(dir, 'version.json'), '{"version":"0.1.0","build_id":"t1","built_at":"x"}');
  return dir;
}

export async function startTestServer(options: DevServerOptions = {}): Promise<TestServer> {
  const webDist = makeWebDist();
  // A test's client shares the server's thread: while the test builds a large body, the server
  // reads nothing, and on a busy machine Node's 5 s keep-alive timer then closed the connection
  // the test was about to use (ECONNRESET on a 68 MiB upload).
  // No periodic frames unless a test asks: each frame a test looks for is then one it caused.
  const server = await startDevServer({
    port: 0,
    webDist,
    keepAliveTimeoutMs: 60_000,
    realtimePingMs: 0,
    ...options,
  });
  let counter = 0;

  const call = async (method: string, path: string, body?: unknown, token?: string): Promise<Reply> => {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(`${server.url}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      redirect: 'manual',
    });
    const text = await res.text();
    let parsed: unknown = text;
    try {
      parsed = text === '' ? undefined : JSON.parse(text);
    } catch {
      // Not JSON: the text itself is the body.
    }
    return { status: res.status, body: parsed };
  };

  const expectOk = (reply: Reply, what: string) => {
    if (reply.status >= 300) throw new Error(`${what}: ${reply.status} ${JSON.stringify(reply.body)}`);
    return reply.body;
  };

  return {
    ...server,
    webDist,
    call,
    async register(name) {
      counter += 1;
      const reply = await call('POST', '/api/v1/auth/register', {
        email: `${name}${counter}@example.test`,
        display_name: name,
        password: 'password-123',
      });
      return expectOk(reply, 'register');
    },
    async device(token, profile = 'STRONG') {
      const [kem, sig] = KEY_BYTES[profile];
      const reply = await call(
        'POST',
        '/api/v1/devices',
        {
          name: 'test device',
          profile,
          kem_public_key_b64: randomBytes(kem).toString('base64'),
          sig_public_key_b64: randomBytes(sig).toString('base64'),
        },
        token,
      );
      return expectOk(reply, 'device').id;
    },
    async link(token, channelId) {
      const { ticket } = expectOk(await call('POST', '/api/v1/ws-ticket', undefined, token), 'ticket');
      const frames: any[] = [];
      const waiters: Array<{ match: (f: any) => boolean; resolve: (f: any) => void }> = [];
      // Heard from the start: the server's first frame can come with the opening itself.
      const socket = await openSocket(server.url, ticket, channelId, (data) => {
        const frame = JSON.parse(data.toString());
        frames.push(frame);
        for (const w of [...waiters]) {
          if (w.match(frame)) {
            waiters.splice(waiters.indexOf(w), 1);
            w.resolve(frame);
          }
        }
      });
      return {
        socket,
        frames,
        next: (match) =>
          new Promise((resolve) => {
            const seen = frames.find(match);
            if (seen) resolve(seen);
            else waiters.push({ match, resolve });
          }),
      };
    },
    async channel(owner, members = [], name = 'c') {
      const ws = expectOk(await call('POST', '/api/v1/workspaces', { name }, owner.token), 'workspace').id;
      const path = `/api/v1/workspaces/${ws}/channels`;
      const channelId = expectOk(await call('POST', path, { name }, owner.token), 'channel').id;
      for (const { user } of members) {
        const added = await call('POST', `/api/v1/channels/${channelId}/members`, { email: user.email }, owner.token);
        expectOk(added, 'member');
      }
      return channelId;
    },
    async stop() {
      await server.close();
      rmSync(webDist, { recursive: true, force: true });
    },
  };
}

/** Opens a realtime link; rejects with the HTTP status when the server refuses the upgrade. */
export function openSocket(
  baseUrl: string,
  ticket: string,
  channelId: string,
  onMessage?: (data: RawData) => void,
): Promise<WebSocket> {
  const query = new URLSearchParams({ ticket, channel: channelId });
  const socket = new WebSocket(`${baseUrl.replace(/^http/, 'ws')}/api/v1/ws?${query}`);
  if (onMessage) socket.on('message', onMessage);
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve(socket));
    socket.once('unexpected-response', (_req, res) => reject(new Error(`refused: ${res.statusCode}`)));
    socket.once('error', reject);
  });
}
