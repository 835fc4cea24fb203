// The REST interface under /api/v1: one route per operation the client uses, plus the file
// download, the single sign-on entry, the release manifest and the feature switches.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { capabilitiesAnswer, releaseManifest, type FixedResponse } from './config';
import { HttpError, findRoute, objectBody, sendError, sendJson, sendJsonList, sendNoContent } from './http';
import { decoyHash, verifyPassword } from './passwords';
import type { Realtime } from './realtime';
import { type BodyBudget, readJsonBody } from './requestBodies';
import type { Settings } from './settings';
import type { User } from '../../web/wire/records';
import type { Store } from './store';
import { MAX_RECORD_BYTES } from './validate';

/** Returned by a handler that has written its own answer. */
const HANDLED = Symbol('handled');

interface Context {
  req: IncomingMessage;
  res: ServerResponse;
  params: Record<string, string>;
  query: URLSearchParams;
  body: Record<string, unknown>;
  /** The signed-in user; routes marked public may see null. */
  user: User;
}

interface Route {
  method: 'GET' | 'POST' | 'DELETE';
  pattern: string;
  /** Reachable without a session. */
  open?: boolean;
  status?: number;
  /**
   * Largest body this route reads: SMALL_BODY_BYTES unless said otherwise, and at most the
   * server's general limit, except for a file upload.
   */
  maxBodyBytes?: number;
  /** Takes a file: its body is bounded by the upload limit alone. */
  upload?: boolean;
  handle(ctx: Context): unknown;
}

export interface RestDeps {
  store: Store;
  settings: Settings;
  realtime: Realtime;
  maxBodyBytes: number;
  maxUploadBodyBytes: number;
  bodyBudget: BodyBudget;
}

/**
 * What a route that takes no file reads at most: its fields are names, addresses, passwords and
 * public keys (an ML-DSA-87 key is 3.5 kB of base64). A route refuses more before reading it,
 * since open routes such as sign-in read a body before anyone is known.
 */
export const SMALL_BODY_BYTES = 64 * 1024;
/** A message: its envelope of at most MAX_RECORD_BYTES of JSON, with room for the fields beside it. */
export const MESSAGE_BODY_BYTES = MAX_RECORD_BYTES + SMALL_BODY_BYTES;
/** A channel's epoch-key copies, one of about 2.3 kB for each device: room for over 400. */
export const EPOCH_KEYS_BODY_BYTES = 1024 * 1024;

function sendFixed(res: ServerResponse, fixed: FixedResponse): void {
  const headers: Record<string, string> = { 'cache-control': 'no-store' };
  if (fixed.body === undefined) {
    res.writeHead(fixed.status, headers);
    res.end();
    return;
  }
  const text = typeof fixed.body === 'string' ? fixed.body : JSON.stringify(fixed.body);
  headers['content-type'] =
    fixed.contentType ??
    (typeof fixed.body === 'string' ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8');
  res.writeHead(fixed.status, headers);
  res.end(text);
}

function restRoutes({ store, settings, realtime }: RestDeps): Route[] {
  return [
    { method: 'POST', pattern: '/auth/register', open: true, handle: ({ body }) => store.register(body) },
    { method: 'POST', pattern: '/auth/login', open: true, handle: ({ body }) => store.login(body) },
    { method: 'GET', pattern: '/me', handle: ({ user }) => user },
    {
      method: 'GET',
      pattern: '/auth/sso/methods',
      open: true,
      handle: () => ({ oidc: settings.sso.oidc, ldap: settings.sso.ldap }),
    },
    {
      method: 'POST',
      pattern: '/auth/ldap/login',
      open: true,
      handle: async ({ body }) => {
        if (!settings.sso.ldap) throw new HttpError(403, 'LDAP sign-in is not enabled');
        const username = typeof body.username === 'string' ? body.username.trim().toLowerCase() : '';
        const password = typeof body.password === 'string' ? body.password : '';
        const entry = settings.ldap.find((e) => e.username === username && username !== '');
        const ok = await verifyPassword(password, entry?.passwordHash ?? (await decoyHash()));
        if (!entry || !ok) throw new HttpError(401, 'Invalid LDAP username or password');
        const user = store.externalUser(entry.email, entry.display_name);
        return { token: store.issueSession(user.id) };
      },
    },
    {
      // Development stand-in for an identity provider: signs in the configured account and
      // sends the browser back to the page with the session token in the fragment.
      method: 'GET',
      pattern: '/auth/oidc/login',
      open: true,
      handle: ({ res }) => {
        if (!settings.sso.oidc) throw new HttpError(404, 'Single sign-on is not enabled');
        const user = store.externalUser(settings.sso.user.email, settings.sso.user.display_name);
        const token = store.issueSession(user.id);
        res.writeHead(302, { location: `/#sso_token=${encodeURIComponent(token)}`, 'cache-control': 'no-store' });
        res.end();
        return HANDLED;
      },
    },
    { method: 'POST', pattern: '/devices', status: 201, handle: ({ user, body }) => store.createDevice(user.id, body) },
    { method: 'GET', pattern: '/workspaces', handle: ({ user }) => store.listWorkspaces(user.id) },
    {
      method: 'POST',
      pattern: '/workspaces',
      status: 201,
      handle: ({ user, body }) => store.createWorkspace(user.id, body),
    },
    {
      method: 'GET',
      pattern: '/workspaces/:id/channels',
      handle: ({ user, params }) => store.listChannels(user.id, params.id!),
    },
    {
      method: 'POST',
      pattern: '/workspaces/:id/channels',
      status: 201,
      handle: ({ user, params, body }) => store.createChannel(user.id, params.id!, body),
    },
    {
      method: 'GET',
      pattern: '/workspaces/:id/stats',
      handle: ({ user, params }) => store.workspaceStats(user.id, params.id!),
    },
    {
      method: 'GET',
      pattern: '/workspaces/:id/audit',
      handle: ({ user, params, query }) => store.workspaceAudit(user.id, params.id!, query.get('limit')),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/members',
      handle: ({ user, params }) => store.channelMembers(user.id, params.id!),
    },
    {
      method: 'POST',
      pattern: '/channels/:id/members',
      handle: ({ user, params, body }) => store.addChannelMember(user.id, params.id!, body),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/keys',
      handle: ({ user, params }) => store.channelKeys(user.id, params.id!),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/epoch-keys',
      handle: ({ user, params, query }) => store.epochKeys(user.id, params.id!, query.get('epoch')),
    },
    {
      method: 'POST',
      pattern: '/channels/:id/epoch-keys',
      maxBodyBytes: EPOCH_KEYS_BODY_BYTES,
      handle: ({ req, user, params, body }) =>
        store.distributeEpochKeys(user.id, params.id!, body, req.headers['if-none-match'] === '*'),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/messages',
      handle: async ({ user, params, res }) => {
        await sendJsonList(res, 200, store.listMessagesJson(user.id, params.id!));
        return HANDLED;
      },
    },
    {
      method: 'POST',
      pattern: '/channels/:id/messages',
      status: 201,
      maxBodyBytes: MESSAGE_BODY_BYTES,
      handle: ({ user, params, body }) => store.postMessage(user.id, params.id!, body),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/policy',
      handle: ({ user, params, query }) => store.policy(user.id, params.id!, query.get('requested_profile')),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/files',
      handle: ({ user, params }) => store.listFiles(user.id, params.id!),
    },
    {
      method: 'POST',
      pattern: '/channels/:id/files',
      status: 201,
      upload: true,
      handle: ({ user, params, body }) => store.uploadFile(user.id, params.id!, body),
    },
    {
      method: 'GET',
      pattern: '/channels/:id/reactions',
      handle: ({ user, params }) => store.channelReactions(user.id, params.id!),
    },
    {
      method: 'POST',
      pattern: '/messages/:id/reactions',
      status: 201,
      handle: ({ user, params, body }) => store.addReaction(user.id, params.id!, body),
    },
    {
      method: 'DELETE',
      pattern: '/messages/:id/reactions/:emoji',
      handle: ({ user, params, res }) => {
        store.removeReaction(user.id, params.id!, params.emoji!);
        sendNoContent(res);
        return HANDLED;
      },
    },
    {
      method: 'GET',
      pattern: '/files/:id',
      handle: ({ user, params, res }) => {
        const data = store.fileBytes(user.id, params.id!);
        res.writeHead(200, {
          'content-type': 'application/octet-stream',
          'content-length': data.length,
          'cache-control': 'no-store',
        });
        res.end(data);
        return HANDLED;
      },
    },
    { method: 'POST', pattern: '/ws-ticket', handle: ({ user }) => ({ ticket: realtime.issueTicket(user.id) }) },
    {
      method: 'GET',
      pattern: '/release/manifest',
      open: true,
      handle: ({ query, res }) => {
        if (settings.release.respond) {
          sendFixed(res, settings.release.respond);
          return HANDLED;
        }
        return releaseManifest(settings.release, query.get('current') ?? '');
      },
    },
    {
      method: 'GET',
      pattern: '/capabilities',
      open: true,
      handle: ({ query, res }) => {
        if (settings.capabilities.respond) {
          sendFixed(res, settings.capabilities.respond);
          return HANDLED;
        }
        return capabilitiesAnswer(settings.capabilities, query.get('current') ?? '', query.get('workspace') || null);
      },
    },
  ];
}

function bearerToken(req: IncomingMessage): string | null {
  const header = req.headers.authorization;
  const m = header ? /^Bearer\s+(\S+)\s*$/i.exec(header) : null;
  return m ? m[1]! : null;
}

/** Answers one request whose path lies under /api/v1 (`path` is the part after it). */
export function createRestHandler(deps: RestDeps) {
  const routes = restRoutes(deps);
  return async (req: IncomingMessage, res: ServerResponse, path: string, query: URLSearchParams): Promise<void> => {
    try {
      const { route, params } = findRoute(routes, req.method, path);
      const token = bearerToken(req);
      const user = token ? deps.store.userForToken(token) : undefined;
      if (!route.open && !user) {
        throw new HttpError(401, token ? 'Session expired or invalid' : 'Not signed in');
      }
      const limit = route.upload
        ? deps.maxUploadBodyBytes
        : Math.min(route.maxBodyBytes ?? SMALL_BODY_BYTES, deps.maxBodyBytes);
      const body =
        req.method === 'GET'
          ? {}
          : objectBody(await readJsonBody(req, limit, deps.bodyBudget, { accountId: user?.id, upload: route.upload }));
      const result = await route.handle({ req, res, params, query, body, user: user as User });
      if (result !== HANDLED) sendJson(res, route.status ?? 200, result);
    } catch (err) {
      sendError(res, err);
    }
  };
}
