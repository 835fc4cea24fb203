// The server's feature switches: which optional features this installation, version and
// workspace may offer.
import { API_PREFIX, requestJson } from '../wire/request';
import { clientHeaders, getClientId, getToken } from '../wire/session';
import { CLIENT_VERSION } from '../wire/version';
import { isSet } from './flags';

export type FeatureName =
  'admin_console' | 'voice_calls' | 'video_calls' | 'screen_share' | 'file_sharing' | 'messaging';

export interface Capabilities {
  clientVersion: string;
  serverVersion: string;
  minSupportedVersion: string;
  updateRequired: boolean;
  /** Feature name to flag, as the server sent it. */
  features: Record<string, unknown>;
}

/** What the client assumes when the switches cannot be fetched: messaging only. */
export const DEFAULT_CAPABILITIES: Readonly<Capabilities> = Object.freeze({
  clientVersion: CLIENT_VERSION,
  serverVersion: CLIENT_VERSION,
  minSupportedVersion: '0.0.0',
  updateRequired: false,
  features: Object.freeze({ messaging: true }),
});

export const CAPABILITIES_REFRESH_MS = 10 * 60 * 1000;

function field(body: unknown, name: string): unknown {
  return body !== null && typeof body === 'object' ? (body as Record<string, unknown>)[name] : undefined;
}

/**
 * Never rejects because of the server: any failed request or unusable answer gives the defaults.
 * Rejects only when local storage cannot be read, before anything is sent.
 */
export async function fetchCapabilities(workspaceId?: string | null): Promise<Capabilities> {
  const query = new URLSearchParams({ current: CLIENT_VERSION, id: getClientId() });
  if (workspaceId) query.set('workspace', workspaceId);
  const headers = clientHeaders();
  const token = getToken();
  if (token) headers.authorization = `Bearer ${token}`;

  let body: unknown;
  try {
    body = await requestJson(`${API_PREFIX}/capabilities?${query}`, { headers, cache: 'no-store' });
  } catch {
    return DEFAULT_CAPABILITIES;
  }
  // JSON null, or an empty 204 answer, carries no switches.
  if (body === null || body === undefined) return DEFAULT_CAPABILITIES;

  const value = (name: string, fallback: string) => (field(body, name) ?? fallback) as string;
  return {
    clientVersion: value('client_version', CLIENT_VERSION),
    serverVersion: value('server_version', CLIENT_VERSION),
    minSupportedVersion: value('min_supported_version', '0.0.0'),
    updateRequired: isSet(field(body, 'update_required')),
    features: (field(body, 'features') ?? {}) as Record<string, unknown>,
  };
}

/** Whether a feature is on; a record not yet received means every feature is off. */
export function hasFeature(caps: Capabilities | null | undefined, name: string): boolean {
  const features: unknown = caps?.features;
  if (features === null || features === undefined) return false;
  // Only the record's own entries count, never names inherited from the object prototype.
  return Object.prototype.hasOwnProperty.call(features, name) && isSet((features as Record<string, unknown>)[name]);
}
