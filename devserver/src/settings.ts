// The adjustable part of the server, with the operations that tests and developers use to set it.
import {
  defaultCapabilities,
  defaultRelease,
  defaultSso,
  type CapabilitiesConfig,
  type LdapUser,
  type ReleaseConfig,
  type SsoConfig,
} from './config';
import { badRequest } from './http';
import { hashPassword } from './passwords';

export interface LdapEntry {
  username: string;
  passwordHash: string;
  email: string;
  display_name: string;
}

export interface SettingsInit {
  sso?: Partial<SsoConfig>;
  ldapUsers?: LdapUser[];
  capabilities?: Partial<CapabilitiesConfig>;
  release?: Partial<ReleaseConfig>;
  /** Answered at /version.json instead of the build's own record; null serves the build's. */
  versionRecord?: Record<string, unknown> | null;
}

export class Settings {
  sso: SsoConfig = defaultSso();
  ldap: LdapEntry[] = [];
  capabilities: CapabilitiesConfig = defaultCapabilities();
  release: ReleaseConfig = defaultRelease();
  versionRecord: Record<string, unknown> | null = null;

  async apply(init: SettingsInit): Promise<void> {
    if (init.sso) this.setSso(init.sso);
    if (init.ldapUsers) await this.setLdapUsers(init.ldapUsers);
    if (init.capabilities) this.setCapabilities(init.capabilities);
    if (init.release) this.setRelease(init.release);
    if (init.versionRecord !== undefined) this.versionRecord = init.versionRecord;
  }

  reset(): void {
    this.sso = defaultSso();
    this.ldap = [];
    this.capabilities = defaultCapabilities();
    this.release = defaultRelease();
    this.versionRecord = null;
  }

  setSso(update: Partial<SsoConfig>): SsoConfig {
    check(update, { oidc: 'boolean', ldap: 'boolean', user: 'object' });
    if (update.user) check(update.user, { email: 'string', display_name: 'string' });
    this.sso = { ...this.sso, ...update, user: { ...this.sso.user, ...update.user } };
    return this.sso;
  }

  /** Replaces the directory; passwords are kept only as hashes. */
  async setLdapUsers(users: LdapUser[]): Promise<void> {
    if (!Array.isArray(users)) throw badRequest('users must be a list');
    const entries = await Promise.all(
      users.map(async (u, i) => {
        for (const f of ['username', 'password', 'email', 'display_name'] as const) {
          if (typeof u?.[f] !== 'string') throw badRequest(`users[${i}].${f} must be a text`);
        }
        return {
          username: u.username.trim().toLowerCase(),
          passwordHash: await hashPassword(u.password),
          email: u.email,
          display_name: u.display_name,
        };
      }),
    );
    this.ldap = entries;
  }

  /** Fields given replace the current ones; `features` is replaced as a whole. */
  setCapabilities(update: Partial<CapabilitiesConfig>): CapabilitiesConfig {
    check(update, {
      server_version: 'string',
      min_supported_version: 'string',
      features: 'object',
      workspace_features: 'object',
      respond: 'response',
    });
    this.capabilities = { ...this.capabilities, ...update };
    return this.capabilities;
  }

  setRelease(update: Partial<ReleaseConfig>): ReleaseConfig {
    check(update, {
      latest_version: 'string',
      min_supported_version: 'string',
      notes: 'string-or-null',
      mandatory: 'boolean',
      respond: 'response',
    });
    this.release = { ...this.release, ...update };
    return this.release;
  }
}

type Kind = 'boolean' | 'string' | 'string-or-null' | 'object' | 'response';

/** Refuses a settings update with unknown fields or fields of the wrong kind. */
function check(update: unknown, kinds: Record<string, Kind>): void {
  if (update === null || typeof update !== 'object' || Array.isArray(update))
    throw badRequest('settings must be an object');
  for (const [field, value] of Object.entries(update)) {
    const kind = kinds[field];
    if (!kind) throw badRequest(`unknown setting ${field}`);
    if (value === undefined) continue;
    const ok =
      kind === 'boolean'
        ? typeof value === 'boolean'
        : kind === 'string'
          ? typeof value === 'string'
          : kind === 'string-or-null'
            ? value === null || typeof value === 'string'
            : kind === 'object'
              ? value !== null && typeof value === 'object' && !Array.isArray(value)
              : value === null || isFixedResponse(value);
    if (!ok)
      throw badRequest(`setting ${field} must be ${kind === 'response' ? 'null or { status, body? }' : `a ${kind}`}`);
  }
}

function isFixedResponse(value: unknown): boolean {
  if (value === null || typeof value !== 'object') return false;
  const { status, contentType } = value as { status?: unknown; contentType?: unknown };
  return (
    typeof status === 'number' &&
    Number.isInteger(status) &&
    status >= 200 &&
    status <= 599 &&
    (contentType === undefined || typeof contentType === 'string')
  );
}
