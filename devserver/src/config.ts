// What a test or a developer can set: sign-in methods, the LDAP directory, the feature
// switches, the release manifest and the version record.

const SERVER_VERSION = '0.1.0';

/** A fixed raw answer, for making an endpoint fail or answer oddly on purpose. */
export interface FixedResponse {
  status: number;
  /** JSON value sent as the body; absent sends no body. A string is sent as it is (e.g. HTML). */
  body?: unknown;
  contentType?: string;
}

export interface SsoUser {
  email: string;
  display_name: string;
}

export interface SsoConfig {
  oidc: boolean;
  ldap: boolean;
  /** The account that the development OIDC sign-in signs in (made on first use). */
  user: SsoUser;
}

export interface LdapUser {
  username: string;
  password: string;
  email: string;
  display_name: string;
}

export interface CapabilitiesConfig {
  server_version: string;
  min_supported_version: string;
  /** Feature name to flag, sent as it stands. */
  features: Record<string, unknown>;
  /** Per workspace id: switches that replace `features` for requests naming that workspace. */
  workspace_features: Record<string, Record<string, unknown>>;
  respond: FixedResponse | null;
}

export interface ReleaseConfig {
  latest_version: string;
  /** Clients older than this are told an update is required. */
  min_supported_version: string;
  notes: string | null;
  mandatory: boolean;
  respond: FixedResponse | null;
}

const ALL_FEATURES = ['messaging', 'file_sharing', 'voice_calls', 'video_calls', 'screen_share', 'admin_console'];

export function defaultSso(): SsoConfig {
  return { oidc: false, ldap: false, user: { email: 'sso.user@velmio.test', display_name: 'SSO User' } };
}

export function defaultCapabilities(): CapabilitiesConfig {
  return {
    server_version: SERVER_VERSION,
    min_supported_version: '0.0.0',
    features: Object.fromEntries(ALL_FEATURES.map((name) => [name, true])),
    workspace_features: {},
    respond: null,
  };
}

export function defaultRelease(): ReleaseConfig {
  return {
    latest_version: SERVER_VERSION,
    min_supported_version: '0.0.0',
    notes: null,
    mandatory: false,
    respond: null,
  };
}

interface Semver {
  core: [number, number, number];
  pre: string[];
}

function parseSemver(text: string): Semver | null {
  const m = /^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/.exec(text.trim());
  if (!m) return null;
  return { core: [Number(m[1]), Number(m[2]), Number(m[3])], pre: m[4] ? m[4].split('.') : [] };
}

/** Semantic-version order: negative, zero or positive; null when either side is not a version. */
export function compareVersions(a: string, b: string): number | null {
  const x = parseSemver(a);
  const y = parseSemver(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x.core[i] !== y.core[i]) return x.core[i]! - y.core[i]!;
  // A pre-release sorts before its release.
  if (x.pre.length === 0 || y.pre.length === 0) return y.pre.length - x.pre.length;
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
    const p = x.pre[i]!;
    const q = y.pre[i]!;
    if (p === q) continue;
    const pn = /^\d+$/.test(p);
    const qn = /^\d+$/.test(q);
    if (pn && qn) return Number(p) - Number(q);
    if (pn !== qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  return x.pre.length - y.pre.length;
}

const olderThan = (current: string, other: string) => (compareVersions(current, other) ?? 0) < 0;

export function releaseManifest(config: ReleaseConfig, current: string) {
  return {
    latest_version: config.latest_version,
    update_available: olderThan(current, config.latest_version),
    update_required: olderThan(current, config.min_supported_version),
    mandatory: config.mandatory,
    notes: config.notes,
  };
}

export function capabilitiesAnswer(config: CapabilitiesConfig, current: string, workspaceId: string | null) {
  const features = (workspaceId !== null && config.workspace_features[workspaceId]) || config.features;
  return {
    client_version: current,
    server_version: config.server_version,
    min_supported_version: config.min_supported_version,
    update_required: olderThan(current, config.min_supported_version),
    features: { ...features },
  };
}
