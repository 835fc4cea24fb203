// The development server: REST under /api/v1, the realtime WebSocket, the admin routes and the
// web build, on one loopback port, with all state in memory.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { createAdmin, createAdminHandler, type DevServerAdmin } from './admin';
import { Clock } from './clock';
import {
  DEFAULT_HEADERS_TIMEOUT_MS,
  DEFAULT_MAX_CONNECTIONS_PER_ADDRESS,
  capConnectionsPerAddress,
  httpServerOptions,
} from './connections';
import { sendJson } from './http';
import { Realtime } from './realtime';
import { BodyBudget, DEFAULT_BODY_RATE_WINDOW_MS, DEFAULT_MIN_BODY_BYTES_PER_SECOND } from './requestBodies';
import { createRestHandler } from './restApi';
import { Settings, type SettingsInit } from './settings';
import { serveStatic } from './staticFiles';
import { Store } from './store';
import { MAX_UPLOAD_BODY_BYTES } from './validate';

export type { DevServerAdmin, UserInfo } from './admin';
export type { CapabilitiesConfig, FixedResponse, LdapUser, ReleaseConfig, SsoConfig } from './config';

export const DEFAULT_PORT = 8787;
/**
 * Upload bodies read at once: three largest uploads, so that one address or account, holding at
 * most a largest upload, holds at most a third.
 */
export const DEFAULT_MAX_UPLOAD_BYTES_IN_FLIGHT = 3 * MAX_UPLOAD_BODY_BYTES;
/** Other bodies read at once: a thousand small requests of 64 KiB, or some sixty of the largest messages. */
export const DEFAULT_MAX_SMALL_BODY_BYTES_IN_FLIGHT = 64 * 1024 * 1024;
/** A quarter of them per account and per address: sixteen of the largest messages at once. */
export const DEFAULT_MAX_SMALL_BODY_BYTES_PER_CLIENT = 16 * 1024 * 1024;
export const DEFAULT_WEB_DIST = fileURLToPath(new URL('../../web/dist', import.meta.url));

export interface DevServerOptions extends SettingsInit {
  /** Port on 127.0.0.1; 0 picks a free one. Default 8787. */
  port?: number;
  /** Address to listen on; loopback unless a developer asks otherwise. */
  host?: string;
  /** Directory of the web build. Default: web/dist beside this package. */
  webDist?: string;
  /**
   * Largest request body accepted, file uploads apart. Default 64 MiB; each route that takes no
   * file has a smaller limit of its own (64 KiB, a message 1 MiB and 64 KiB, epoch keys 1 MiB).
   */
  maxBodyBytes?: number;
  /** Largest file upload body (the file travels as base64 JSON). Default: room for a 256 MiB file. */
  maxUploadBodyBytes?: number;
  /**
   * Most bytes of file-upload bodies read at once, all clients together, counted as they arrive;
   * a body that would pass it is answered 503. Default: three largest uploads (about 1 GiB).
   */
  maxUploadBytesInFlight?: number;
  /**
   * Most of those bytes one account may hold, and separately one address; past either, its body
   * is answered 503. Default: a largest upload (room for a 256 MiB file), at most the whole.
   */
  maxUploadBytesPerClient?: number;
  /**
   * Most bytes of the other bodies (sign-in, messages, tickets, key copies) read at once; uploads
   * never take from it. Default 64 MiB.
   */
  maxSmallBodyBytesInFlight?: number;
  /** Most of those one account may hold, and separately one address. Default 16 MiB. */
  maxSmallBodyBytesPerClient?: number;
  /**
   * Fewest bytes a body being read must send per second, judged over each window of
   * `bodyRateWindowMs`; a slower one is answered 408 and its connection closed. 0 judges none.
   * Default 256.
   */
  minBodyBytesPerSecond?: number;
  /** The window over which a body's rate is judged. Default 30 s. */
  bodyRateWindowMs?: number;
  /** Most connections one address may hold open; one more is answered 503 and closed. Default 256. */
  maxConnectionsPerAddress?: number;
  /** How long a request's headers may take to arrive, from its connection or its start. Default 20 s. */
  headersTimeoutMs?: number;
  /** Most bytes one realtime link may have waiting to be sent; a link past it is dropped. Default 16 MiB. */
  maxQueuedBytesPerLink?: number;
  /** How often each realtime link gets a `ping` frame; 0 sends none. Default 20 s. */
  realtimePingMs?: number;
  /** How long an idle connection is kept open for a next request. Default 5 s, as Node's. */
  keepAliveTimeoutMs?: number;
  /** Writes one line per request (method, path and status; never queries or headers). */
  log?: (line: string) => void;
}

export interface DevServer {
  /** Base address, e.g. "http://127.0.0.1:8787" (no trailing slash). */
  url: string;
  port: number;
  admin: DevServerAdmin;
  /** Bytes of request bodies being read now, all clients together. */
  heldBodyBytes(): number;
  /** Stops answering on the port and drops every open connection and socket; state is kept. */
  suspend(): Promise<void>;
  /** Listens again on the same port after `suspend`. */
  resume(): Promise<void>;
  /** Stops the server for good. */
  close(): Promise<void>;
}

export async function startDevServer(options: DevServerOptions = {}): Promise<DevServer> {
  const host = options.host ?? '127.0.0.1';
  const webDist = options.webDist ?? DEFAULT_WEB_DIST;
  const maxBodyBytes = options.maxBodyBytes ?? 64 * 1024 * 1024;
  const maxUploadBodyBytes = options.maxUploadBodyBytes ?? MAX_UPLOAD_BODY_BYTES;
  const maxUploadBytesInFlight = options.maxUploadBytesInFlight ?? DEFAULT_MAX_UPLOAD_BYTES_IN_FLIGHT;
  const maxSmallBodyBytesInFlight = options.maxSmallBodyBytesInFlight ?? DEFAULT_MAX_SMALL_BODY_BYTES_IN_FLIGHT;
  const bodyBudget = new BodyBudget(
    {
      totalBytes: maxUploadBytesInFlight,
      perClientBytes: options.maxUploadBytesPerClient ?? Math.min(maxUploadBodyBytes, maxUploadBytesInFlight),
    },
    {
      totalBytes: maxSmallBodyBytesInFlight,
      perClientBytes:
        options.maxSmallBodyBytesPerClient ??
        Math.min(DEFAULT_MAX_SMALL_BODY_BYTES_PER_CLIENT, maxSmallBodyBytesInFlight),
    },
    {
      minBytesPerSecond: options.minBodyBytesPerSecond ?? DEFAULT_MIN_BODY_BYTES_PER_SECOND,
      windowMs: options.bodyRateWindowMs ?? DEFAULT_BODY_RATE_WINDOW_MS,
    },
  );
  const clock = new Clock();
  const settings = new Settings();
  await settings.apply(options);

  let store: Store;
  const realtime = new Realtime(
    clock,
    (userId, channelId) => store.isChannelMember(userId, channelId),
    options.maxQueuedBytesPerLink,
    options.realtimePingMs,
  );
  const newStore = () => new Store(clock, (channelId, frame) => realtime.publish(channelId, frame));
  store = newStore();

  const admin = createAdmin({
    store: () => store,
    settings,
    clock,
    resetState: async () => {
      store.dispose();
      realtime.reset();
      store = newStore();
      clock.reset();
      settings.reset();
      await settings.apply(options);
    },
    dropRealtimeLinks: () => realtime.disconnectAll(),
  });

  const rest = createRestHandler({
    get store() {
      return store;
    },
    settings,
    realtime,
    maxBodyBytes,
    maxUploadBodyBytes,
    bodyBudget,
  });
  const adminHandler = createAdminHandler(admin, maxBodyBytes, bodyBudget);

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    const path = url.pathname;
    if (options.log) res.on('finish', () => options.log!(`${req.method} ${path} ${res.statusCode}`));
    if (path === '/api/v1' || path.startsWith('/api/v1/')) {
      return rest(req, res, path.slice('/api/v1'.length) || '/', url.searchParams);
    }
    if (path === '/api' || path.startsWith('/api/')) return sendJson(res, 404, { message: 'Not found' });
    if (path.startsWith('/__admin/')) return adminHandler(req, res, path.slice('/__admin'.length), url.searchParams);
    if (path === '/version.json' && settings.versionRecord && (req.method === 'GET' || req.method === 'HEAD')) {
      return sendJson(res, 200, settings.versionRecord);
    }
    return serveStatic(req, res, webDist, path);
  };

  const onUpgrade = (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    if (url.pathname !== '/api/v1/ws') {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    realtime.handleUpgrade(req, socket, head, url.searchParams);
  };

  let port = options.port ?? DEFAULT_PORT;
  let server: Server | null = null;

  const listen = async () => {
    const s = createServer(httpServerOptions(options.headersTimeoutMs ?? DEFAULT_HEADERS_TIMEOUT_MS), (req, res) => {
      handle(req, res).catch((err) => {
        console.error('devserver: request failed', err);
        if (!res.headersSent) sendJson(res, 500, { message: 'Internal server error' });
        else res.destroy();
      });
    });
    s.keepAliveTimeout = options.keepAliveTimeoutMs ?? 5_000;
    capConnectionsPerAddress(s, options.maxConnectionsPerAddress ?? DEFAULT_MAX_CONNECTIONS_PER_ADDRESS);
    s.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      // Outside the request handler's error handling: a failure must end only this connection.
      try {
        onUpgrade(req, socket, head);
      } catch (err) {
        console.error('devserver: realtime upgrade failed', err);
        socket.destroy();
      }
    });
    await new Promise<void>((resolve, reject) => {
      s.once('error', reject);
      s.listen(port, host, () => {
        s.off('error', reject);
        resolve();
      });
    });
    port = (s.address() as AddressInfo).port;
    server = s;
  };

  const stopListening = async () => {
    const s = server;
    if (!s) return;
    server = null;
    realtime.disconnectAll();
    const closed = new Promise<void>((resolve) => s.close(() => resolve()));
    s.closeAllConnections();
    await closed;
  };

  await listen();
  const urlHost = host.includes(':') ? `[${host}]` : host;

  return {
    url: `http://${urlHost}:${port}`,
    port,
    admin,
    heldBodyBytes: () => bodyBudget.heldBytes,
    suspend: stopListening,
    resume: async () => {
      if (!server) await listen();
    },
    close: async () => {
      await stopListening();
      store.dispose();
      realtime.close();
    },
  };
}
