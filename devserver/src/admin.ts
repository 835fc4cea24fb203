// Controls for tests and developers, in process (the `admin` object) and over HTTP under
// /__admin/ from this machine only.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Clock } from './clock';
import type { CapabilitiesConfig, LdapUser, ReleaseConfig, SsoConfig } from './config';
import { HttpError, badRequest, findRoute, isLoopbackAddress, objectBody, sendError, sendJson } from './http';
import { type BodyBudget, readJsonBody } from './requestBodies';
import type { Settings } from './settings';
import type { Channel, User } from '../../web/wire/records';
import type { Store } from './store';

export interface UserInfo extends User {
  devices: Array<{ id: string; name: string; profile: string; sig_public_key_b64: string }>;
}

export interface DevServerAdmin {
  /** Forgets every account, session, workspace and message and restores the start settings. */
  reset(): Promise<void>;
  /** Which sign-in methods /auth/sso/methods offers, and the account the OIDC sign-in signs in. */
  setSso(update: Partial<SsoConfig>): SsoConfig;
  /** Replaces the LDAP directory. */
  setLdapUsers(users: LdapUser[]): Promise<void>;
  /** Changes the feature-switch answer; `features` and `workspace_features` are replaced whole. */
  setCapabilities(update: Partial<CapabilitiesConfig>): CapabilitiesConfig;
  /** Changes the release manifest (`respond` makes it answer a fixed status and body). */
  setRelease(update: Partial<ReleaseConfig>): ReleaseConfig;
  /** Answers /version.json with this record instead of the build's; null restores the build's. */
  setVersionRecord(record: Record<string, unknown> | null): void;
  /** Moves the server's clock forward and deletes every message whose time is up. */
  advanceClock(seconds: number): { now: string; expired: number };
  /** An account by e-mail with its devices, or null. */
  findUser(email: string): UserInfo | null;
  /** Puts another signature key on record for a device (random bytes of the right size when none is given). */
  replaceDeviceSigKey(deviceId: string, sigPublicKeyB64?: string): { device_id: string; sig_public_key_b64: string };
  /** Sets fields of a channel record the client cannot change: current_epoch, history_mode, max_retention_secs, min_profile. */
  updateChannel(
    channelId: string,
    fields: Partial<Pick<Channel, 'current_epoch' | 'history_mode' | 'max_retention_secs' | 'min_profile'>>,
  ): Channel;
  /** Deletes a message's ciphertext now, as its expiry would. */
  deleteMessage(messageId: string): void;
  /**
   * Ends every open realtime link as a network cut would (the page sees its socket close
   * abnormally, code 1006), while REST goes on answering and new links are taken; answers how
   * many links were dropped.
   */
  dropRealtimeLinks(): number;
}

export function createAdmin(deps: {
  store: () => Store;
  settings: Settings;
  clock: Clock;
  resetState: () => Promise<void>;
  dropRealtimeLinks: () => number;
}): DevServerAdmin {
  const { settings, clock } = deps;
  return {
    reset: deps.resetState,
    setSso: (update) => settings.setSso(update),
    setLdapUsers: (users) => settings.setLdapUsers(users),
    setCapabilities: (update) => settings.setCapabilities(update),
    setRelease: (update) => settings.setRelease(update),
    setVersionRecord: (record) => {
      settings.versionRecord = record;
    },
    advanceClock: (seconds) => {
      if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) {
        throw badRequest('seconds must be a number of at least 0');
      }
      clock.advance(seconds * 1000);
      const expired = deps.store().sweepExpired();
      return { now: clock.iso(), expired };
    },
    findUser: (email) => {
      const user = deps.store().userByEmail(email);
      return user ? { ...user, devices: deps.store().devicesOf(user.id) } : null;
    },
    replaceDeviceSigKey: (deviceId, key) => deps.store().replaceDeviceSigKey(deviceId, key),
    updateChannel: (channelId, fields) => deps.store().updateChannel(channelId, fields),
    deleteMessage: (messageId) => deps.store().deleteMessage(messageId),
    dropRealtimeLinks: deps.dropRealtimeLinks,
  };
}

type AdminRoute = {
  method: 'GET' | 'POST';
  pattern: string;
  handle(params: Record<string, string>, body: Record<string, unknown>, query: URLSearchParams): unknown;
};

function adminRoutes(admin: DevServerAdmin): AdminRoute[] {
  return [
    { method: 'POST', pattern: '/reset', handle: async () => (await admin.reset(), { ok: true }) },
    { method: 'POST', pattern: '/sso', handle: (_, body) => admin.setSso(body as Partial<SsoConfig>) },
    {
      method: 'POST',
      pattern: '/ldap-users',
      handle: async (_, body) => (await admin.setLdapUsers(body.users as LdapUser[]), { ok: true }),
    },
    {
      method: 'POST',
      pattern: '/capabilities',
      handle: (_, body) => admin.setCapabilities(body as Partial<CapabilitiesConfig>),
    },
    { method: 'POST', pattern: '/release', handle: (_, body) => admin.setRelease(body as Partial<ReleaseConfig>) },
    {
      method: 'POST',
      pattern: '/version-record',
      handle: (_, body) => {
        const record = body.record ?? null;
        if (record !== null && (typeof record !== 'object' || Array.isArray(record))) {
          throw badRequest('record must be an object or null');
        }
        admin.setVersionRecord(record as Record<string, unknown> | null);
        return { ok: true };
      },
    },
    { method: 'POST', pattern: '/clock/advance', handle: (_, body) => admin.advanceClock(body.seconds as number) },
    {
      method: 'GET',
      pattern: '/users',
      handle: (_, __, query) => {
        const user = admin.findUser(query.get('email') ?? '');
        if (!user) throw new HttpError(404, 'No such user');
        return user;
      },
    },
    {
      method: 'POST',
      pattern: '/devices/:id/sig-key',
      handle: (p, body) => {
        const key = body.sig_public_key_b64;
        if (key !== undefined && typeof key !== 'string') throw badRequest('sig_public_key_b64 must be a text');
        return admin.replaceDeviceSigKey(p.id!, key);
      },
    },
    { method: 'POST', pattern: '/channels/:id', handle: (p, body) => admin.updateChannel(p.id!, body) },
    { method: 'POST', pattern: '/messages/:id/delete', handle: (p) => (admin.deleteMessage(p.id!), { ok: true }) },
    { method: 'POST', pattern: '/realtime-links/drop', handle: () => ({ dropped: admin.dropRealtimeLinks() }) },
  ];
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * Only a program on this machine may use these routes: the peer must be a loopback address, the
 * Host a loopback name (no DNS rebinding), and a change must come as JSON (which a page of
 * another origin cannot send without a preflight that is never granted).
 */
function checkCaller(req: IncomingMessage): void {
  if (!isLoopbackAddress(req.socket.remoteAddress)) throw new HttpError(403, 'Admin interface is for loopback only');
  const host = (req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
  if (!LOOPBACK_HOSTS.has(host)) throw new HttpError(403, 'Admin interface is for loopback only');
  if (req.method === 'POST' && !/^application\/json\b/i.test(req.headers['content-type'] ?? '')) {
    throw new HttpError(415, 'Admin changes must be sent as application/json');
  }
}

/** The admin routes take settings and lists of a few accounts, never a file. */
export const ADMIN_BODY_BYTES = 1024 * 1024;

export function createAdminHandler(admin: DevServerAdmin, maxBodyBytes: number, bodyBudget: BodyBudget) {
  const routes = adminRoutes(admin);
  const limit = Math.min(ADMIN_BODY_BYTES, maxBodyBytes);
  return async (req: IncomingMessage, res: ServerResponse, path: string, query: URLSearchParams): Promise<void> => {
    try {
      checkCaller(req);
      const { route, params } = findRoute(routes, req.method, path);
      const body = req.method === 'POST' ? objectBody(await readJsonBody(req, limit, bodyBudget)) : {};
      sendJson(res, 200, await route.handle(params, body, query));
    } catch (err) {
      sendError(res, err);
    }
  };
}
