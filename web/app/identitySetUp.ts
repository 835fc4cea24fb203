// This device's identity for the signed-in user: the stored one, unlocked with the key passphrase
// typed at sign-in, or new keys registered with the server as a device and then stored.
import { ensureIdentity, PassphraseRequiredError, WrongPassphraseError, type DeviceIdentity } from '../crypto/identity';
import type { SecurityProfile } from '../wire/records';
import type { SetUpIdentity } from '../workspace/shellServices';

/** The profile of every device identity made here. */
export const DEFAULT_DEVICE_PROFILE: SecurityProfile = 'STRONG';

/** Registers a device with the server; answers its record. */
export type CreateDevice = (
  name: string,
  profile: SecurityProfile,
  kemPublicKeyB64: string,
  sigPublicKeyB64: string,
) => Promise<{ id: string }>;

export interface IdentitySetUpParts {
  ensureIdentity: typeof ensureIdentity;
  /** The platform's name, as the browser gives it ('' when it gives none). */
  platform: string;
}

// And one tab of the browser at a time, where the platform has locks: a tab that follows another
// tab's sign-in sets up the same person's identity at the same moment.
function oneTabAtATime<T>(userId: string, work: () => Promise<T>): Promise<T> {
  const locks = typeof navigator === 'undefined' ? undefined : navigator.locks;
  return locks ? (locks.request(`velmio.identity.${userId}`, work) as Promise<T>) : work();
}

/** The name under which this device registers: the platform's name, or "web". */
export function deviceName(platform: string | undefined): string {
  return `${platform || 'web'} device`;
}

/**
 * The page's identity set-up: given the registration of one session, the set-up of that session.
 * The set-ups of every session share one queue per user.
 */
export function identitySetUp(parts: IdentitySetUpParts): (createDevice: CreateDevice) => SetUpIdentity {
  // Set-ups for one user run one after another: two overlapping ones could each find no stored
  // identity and register two devices. A later one loads what the first one stored.
  const settingUp = new Map<string, Promise<unknown>>();

  return (createDevice) => {
    const registerDevice = async (kemPublicKeyB64: string, sigPublicKeyB64: string, profile: SecurityProfile) =>
      (await createDevice(deviceName(parts.platform), profile, kemPublicKeyB64, sigPublicKeyB64)).id;
    return (userId, passphrase) => {
      const before = settingUp.get(userId) ?? Promise.resolve();
      const run: Promise<DeviceIdentity> = before
        .catch(() => undefined)
        .then(() =>
          oneTabAtATime(userId, () =>
            parts.ensureIdentity(userId, DEFAULT_DEVICE_PROFILE, registerDevice, passphrase || undefined),
          ),
        );
      settingUp.set(userId, run);
      const done = () => settingUp.get(userId) === run && settingUp.delete(userId);
      run.then(done, done);
      return run;
    };
  };
}

/** A key passphrase as typed counts only when something is left after trimming. */
export function keyPassphrase(typed: string): string | undefined {
  const trimmed = typed.trim();
  return trimmed === '' ? undefined : trimmed;
}

/** A set-up that found the user's stored keys locked against the passphrase it was given. */
export interface LockedSetUp {
  userId: string;
  passphrase: string | undefined;
}

/**
 * The same set-up, also reporting how each one ended: the lock it met, or null when it did not
 * meet one (it succeeded, or failed for another cause). Results and failures pass on unchanged.
 */
export function reportingLocks(
  setUpIdentity: SetUpIdentity,
  report: (locked: LockedSetUp | null) => void,
): SetUpIdentity {
  return (userId, passphrase) => {
    const run = setUpIdentity(userId, passphrase);
    run.then(
      () => report(null),
      (err: unknown) => {
        const lockedOut = err instanceof PassphraseRequiredError || err instanceof WrongPassphraseError;
        report(lockedOut ? { userId, passphrase } : null);
      },
    );
    return run;
  };
}

/** What the unlock prompt shows: nothing, the lock, a refused passphrase, or a passphrase being tried. */
export type LockPrompt = null | 'locked' | 'wrong' | 'unlocking';

/**
 * The prompt for the signed-in user and the passphrase now in force, given the last set-up that
 * met the lock. Once the lock was met, the prompt stays until a set-up succeeds: a passphrase
 * other than the one refused is being tried.
 */
export function lockPrompt(locked: LockedSetUp | null, userId: string, passphrase: string | undefined): LockPrompt {
  if (locked === null || locked.userId !== userId) return null;
  if (locked.passphrase !== passphrase) return 'unlocking';
  return passphrase === undefined ? 'locked' : 'wrong';
}
