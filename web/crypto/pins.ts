// Trust on first use for sender devices: the first signature key seen for a device id is pinned,
// and any later key that differs is reported. Pins are public keys, so they are stored as they are.
import type { Identifier } from './encodings';

export const PINNED_SIG_KEYS_STORAGE_KEY = 'velmio.pinned_sig_keys';

export type PinCheck = 'ok' | 'new' | 'mismatch';

type PinMap = Record<string, unknown>;

/** The stored pin map as text; a change of it may change what a check answers. */
export function readPinStore(): string | null {
  try {
    return localStorage.getItem(PINNED_SIG_KEYS_STORAGE_KEY);
  } catch {
    return null;
  }
}

function parsePins(text: string | null): PinMap {
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    // Only an object is a map; anything else reads as empty, like damaged text.
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as PinMap) : {};
  } catch {
    return {};
  }
}

// A pin is never replaced: any value but an empty one stands and is compared exactly.
function pinnedKey(pins: PinMap, name: string): unknown {
  const pinned = Object.prototype.hasOwnProperty.call(pins, name) ? pins[name] : undefined;
  return pinned === null || pinned === '' ? undefined : pinned;
}

// Without a device id or a key there is nothing to pin or compare.
const checkable = (deviceId: Identifier | null | undefined, sigKeyB64: string | null | undefined) =>
  deviceId !== undefined && deviceId !== null && deviceId !== '' && !!sigKeyB64;

/** "ok" for the pinned key, "mismatch" for any other, "new" when the key was pinned just now. */
export function checkPinnedKey(
  deviceId: Identifier | null | undefined,
  sigKeyB64: string | null | undefined,
): PinCheck {
  if (!checkable(deviceId, sigKeyB64)) return 'ok';
  const name = String(deviceId);
  const pins = parsePins(readPinStore());
  const pinned = pinnedKey(pins, name);
  if (pinned !== undefined) return pinned === sigKeyB64 ? 'ok' : 'mismatch';
  // Defined rather than assigned, so an id such as "__proto__" becomes an ordinary member.
  Object.defineProperty(pins, name, { value: sigKeyB64, enumerable: true, writable: true, configurable: true });
  try {
    localStorage.setItem(PINNED_SIG_KEYS_STORAGE_KEY, JSON.stringify(pins));
  } catch {
    // An unwritable storage pins nothing; the device reads as new next time.
  }
  return 'new';
}

/**
 * `checkPinnedKey` remembered per device and key, for a display that checks the same keys at
 * every pass. Pins are only ever added, so an answer stays right while the stored map is the one
 * it was given under; any other change forgets them all.
 */
export class PinCheckCache {
  private stored: string | null | undefined;
  private pins: PinMap | undefined;
  private readonly known = new Map<string, Map<unknown, PinCheck>>();

  /** Forgets every answer when the stored map has changed since the last call. */
  sync(): void {
    const stored = readPinStore();
    if (stored !== this.stored) {
      this.known.clear();
      this.stored = stored;
      this.pins = undefined;
    }
  }

  /**
   * The check's answer without pinning anything: "mismatch" only for a key other than the one
   * pinned; an unpinned key reads "ok", as the real check would pin it.
   */
  readonly peek = (deviceId: Identifier, sigKeyB64: string): PinCheck => {
    const hit = this.known.get(String(deviceId))?.get(sigKeyB64);
    if (hit) return hit;
    if (!checkable(deviceId, sigKeyB64)) return 'ok';
    this.pins ??= parsePins(this.stored ?? null);
    const pinned = pinnedKey(this.pins, String(deviceId));
    return pinned === undefined || pinned === sigKeyB64 ? 'ok' : 'mismatch';
  };

  readonly check = (deviceId: Identifier, sigKeyB64: string): PinCheck => {
    const device = String(deviceId);
    const hit = this.known.get(device)?.get(sigKeyB64);
    if (hit) return hit;
    const result = checkPinnedKey(deviceId, sigKeyB64);
    // Our own new pin changed the store; what is remembered holds still.
    if (result === 'new') {
      this.stored = readPinStore();
      this.pins = undefined;
    }
    let byKey = this.known.get(device);
    if (!byKey) this.known.set(device, (byKey = new Map()));
    byKey.set(sigKeyB64, result === 'mismatch' ? 'mismatch' : 'ok');
    return result;
  };
}
