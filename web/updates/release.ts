// Release check against the server's manifest, build probe against the deployed version record,
// and applying an update.
import { BUILD_ID } from '../wire/build';
import { API_PREFIX, requestJson } from '../wire/request';
import { clientHeaders, getClientId } from '../wire/session';
import { CLIENT_VERSION } from '../wire/version';
import { isSet } from './flags';

/** The manifest as the server sends it; every field may be missing or of any JSON type. */
export interface ReleaseManifest {
  latest_version?: unknown;
  update_available?: unknown;
  update_required?: unknown;
  mandatory?: unknown;
  notes?: unknown;
}

export interface UpdateStatus {
  current: string;
  latest: string;
  updateAvailable: boolean;
  updateRequired: boolean;
  mandatory: boolean;
  notes?: string;
}

/**
 * Resolves to the manifest, or null when the server has nothing usable to say (error status,
 * network failure, a body that is not JSON or is null/false/0/""). Rejects only when the
 * installation id cannot be read, before anything is sent.
 */
export async function fetchReleaseManifest(): Promise<ReleaseManifest | null> {
  const query = new URLSearchParams({ platform: 'web', current: CLIENT_VERSION, id: getClientId() });
  const headers = clientHeaders();
  try {
    const body = await requestJson<unknown>(`${API_PREFIX}/release/manifest?${query}`, { headers, cache: 'no-store' });
    return body ? (body as ReleaseManifest) : null;
  } catch {
    return null;
  }
}

/** The build id of the deployed version record, or null when it cannot be had. */
export async function fetchDeployedBuildId(): Promise<string | null> {
  try {
    // A fresh query per probe, so neither the HTTP cache nor the service worker can answer it.
    const body = await requestJson<unknown>(`/version.json?t=${Date.now()}`, { cache: 'no-store' });
    const id = body !== null && typeof body === 'object' ? (body as { build_id?: unknown }).build_id : undefined;
    return typeof id === 'string' ? id : null;
  } catch {
    return null;
  }
}

// The screens show these as text: a number shows as its digits, any other non-text as missing
// (an object would otherwise break rendering).
function asText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return undefined;
}

function field(manifest: ReleaseManifest, name: keyof ReleaseManifest): unknown {
  return typeof manifest === 'object' ? manifest[name] : undefined;
}

/** Combines the manifest and the build probe; null when neither has anything to report. */
export async function checkForUpdate(): Promise<UpdateStatus | null> {
  let manifest: ReleaseManifest | null;
  let deployed: string | null;
  try {
    [manifest, deployed] = await Promise.all([fetchReleaseManifest(), fetchDeployedBuildId()]);
  } catch {
    // Local storage failed before the manifest request: this check has nothing to report.
    return null;
  }
  const buildChanged = deployed !== null && deployed !== BUILD_ID;
  if (manifest) {
    const notes = asText(field(manifest, 'notes'));
    const status: UpdateStatus = {
      current: CLIENT_VERSION,
      latest: asText(field(manifest, 'latest_version')) ?? CLIENT_VERSION,
      updateAvailable: isSet(field(manifest, 'update_available')) || buildChanged,
      updateRequired: isSet(field(manifest, 'update_required')),
      mandatory: isSet(field(manifest, 'mandatory')),
    };
    if (notes !== undefined) status.notes = notes;
    return status;
  }
  if (buildChanged) {
    return {
      current: CLIENT_VERSION,
      latest: CLIENT_VERSION,
      updateAvailable: true,
      updateRequired: false,
      mandatory: false,
    };
  }
  return null;
}

/**
 * Refreshes the service worker, empties every cache and reloads. Failures of the first two
 * steps are ignored: the reload must happen whatever else went wrong.
 */
export async function applyUpdate(): Promise<void> {
  try {
    const sw = typeof navigator !== 'undefined' ? navigator.serviceWorker : undefined;
    if (sw) {
      const registrations = await sw.getRegistrations();
      await Promise.allSettled(registrations.map((r) => r.update()));
    }
  } catch {
    // Ignored: the reload still fetches the page afresh.
  }
  try {
    if (typeof caches !== 'undefined') {
      const names = await caches.keys();
      await Promise.allSettled(names.map((name) => caches.delete(name)));
    }
  } catch {
    // Ignored, as above.
  }
  location.reload();
}
