// Trust on first use for sender devices: the first signature key seen for a device id is pinned,
// and any later key that differs is reported. Pins are public keys, so they are stored as they are.
import type { Identifier } from './primitives';

export const PINNED_SIG_KEYS_STORAGE_KEY = 'velmio.pinned_sig_keys';

export type PinCheck = 'ok' | 'new' | 'mismatch';

function readPins(): Record<string, unknown> {
  try {
    const text = localStorage.getItem(PINNED_SIG_KEYS_STORAGE_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    // Only an object is a map; anything else reads as empty, like damaged text.
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/** "ok" for the pinned key, "mismatch" for any other, "new" when the key was pinned just now. */
export function checkPinnedKey(
  deviceId: Identifier | null | undefined,
  sigKeyB64: string | null | undefined,
): PinCheck {
  if (deviceId === undefined || deviceId === null || deviceId === '' || !sigKeyB64) return 'ok';
  const name = String(deviceId);
  const pins = readPins();
  const pinned = Object.prototype.hasOwnProperty.call(pins, name) ? pins[name] : undefined;
  // A pin is never replaced: any value but an empty one stands and is compared exactly.
  if (pinned !== undefined && pinned !== null && pinned !== '') return pinned === sigKeyB64 ? 'ok' : 'mismatch';
  // Defined rather than assigned, so an id such as "__proto__" becomes an ordinary member.
  Object.defineProperty(pins, name, { value: sigKeyB64, enumerable: true, writable: true, configurable: true });
  try {
    localStorage.setItem(PINNED_SIG_KEYS_STORAGE_KEY, JSON.stringify(pins));
  } catch {
    // An unwritable storage pins nothing; the device reads as new next time.
  }
  return 'new';
}
