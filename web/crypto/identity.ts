// The device identity: this installation's ML-KEM and ML-DSA key pairs for one user, registered
// with the server once, kept under the user's id and optionally locked under a passphrase.
import {
  base64Decode,
  base64Encode,
  randomBytes,
  utf8Decode,
  utf8Encode,
  type Bytes,
  type Identifier,
} from './encodings';
import { kemForProfile, signatureForProfile, type SecurityProfile } from './postQuantum';
import { readSecret, writeSecret } from './secureStore';

export const PBKDF2_ITERATIONS = 310000;

/** The stored identity is locked and no passphrase was given. */
export class PassphraseRequiredError extends Error {
  constructor() {
    super('passphrase required to unlock device keys');
    this.name = 'PassphraseRequiredError';
  }
}

/** The passphrase given does not open the lock (or the locked value was altered). */
export class WrongPassphraseError extends Error {
  constructor(cause?: unknown) {
    super('the passphrase does not unlock the device keys');
    this.name = 'WrongPassphraseError';
    if (cause !== undefined) (this as { cause?: unknown }).cause = cause;
  }
}

export interface DeviceKeyPairs {
  profile: SecurityProfile;
  kemPublicKey: Bytes;
  kemSecretKey: Bytes;
  sigPublicKey: Bytes;
  sigSecretKey: Bytes;
}

export interface DeviceIdentity {
  userId: string;
  deviceId: Identifier;
  profile: SecurityProfile;
  kemPublicKey: Bytes;
  kemSecretKey: Bytes;
  sigPublicKey: Bytes;
  sigSecretKey: Bytes;
  /** True when the identity is stored locked under a passphrase. */
  encrypted: boolean;
}

/** The stored form of an identity; readers take members by name and ignore others. */
export interface StoredIdentity {
  deviceId: Identifier;
  profile: SecurityProfile;
  kemPub: string;
  kemSec: string;
  sigPub: string;
  sigSec: string;
}

export interface LockedBlob {
  v: 1;
  salt_b64: string;
  nonce_b64: string;
  ct_b64: string;
}

/** Registers the new device's public keys with the server and resolves to the device id it was given. */
export type RegisterDevice = (
  kemPublicKeyB64: string,
  sigPublicKeyB64: string,
  profile: SecurityProfile,
) => Promise<Identifier>;

const isGiven = (passphrase: string | null | undefined): passphrase is string =>
  typeof passphrase === 'string' && passphrase.length > 0;

export function identityStorageKey(userId: string): string {
  return `velmio.identity.${userId}`;
}

export function generateDeviceKeys(profile: SecurityProfile): DeviceKeyPairs {
  const { kem } = kemForProfile(profile);
  const { dsa } = signatureForProfile(profile);
  const kemPair = kem.keygen(randomBytes(64));
  const sigPair = dsa.keygen(randomBytes(32));
  return {
    profile,
    kemPublicKey: kemPair.publicKey as Bytes,
    kemSecretKey: kemPair.secretKey as Bytes,
    sigPublicKey: sigPair.publicKey as Bytes,
    sigSecretKey: sigPair.secretKey as Bytes,
  };
}

export async function derivePassphraseKey(passphrase: string, salt: Uint8Array): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', utf8Encode(passphrase), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as Bytes, iterations: PBKDF2_ITERATIONS },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function lockBytes(passphrase: string, bytes: Uint8Array): Promise<LockedBlob> {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = await derivePassphraseKey(passphrase, salt);
  const ct = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes as Bytes);
  return {
    v: 1,
    salt_b64: base64Encode(salt),
    nonce_b64: base64Encode(iv),
    ct_b64: base64Encode(new Uint8Array(ct)),
  };
}

/** The locked bytes; fails with WrongPassphraseError when the tag check refuses the passphrase. */
export async function unlockBytes(passphrase: string, blob: LockedBlob): Promise<Bytes> {
  const key = await derivePassphraseKey(passphrase, base64Decode(blob.salt_b64));
  const iv = base64Decode(blob.nonce_b64);
  const ct = base64Decode(blob.ct_b64);
  let plain: ArrayBuffer;
  try {
    plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, ct);
  } catch (err) {
    throw new WrongPassphraseError(err);
  }
  return new Uint8Array(plain);
}

export function identityFromStored(userId: string, stored: StoredIdentity, encrypted: boolean): DeviceIdentity {
  return {
    userId,
    deviceId: stored.deviceId,
    profile: stored.profile,
    kemPublicKey: base64Decode(stored.kemPub),
    kemSecretKey: base64Decode(stored.kemSec),
    sigPublicKey: base64Decode(stored.sigPub),
    sigSecretKey: base64Decode(stored.sigSec),
    encrypted,
  };
}

function toStored(identity: DeviceIdentity): StoredIdentity {
  return {
    deviceId: identity.deviceId,
    profile: identity.profile,
    kemPub: base64Encode(identity.kemPublicKey),
    kemSec: base64Encode(identity.kemSecretKey),
    sigPub: base64Encode(identity.sigPublicKey),
    sigSec: base64Encode(identity.sigSecretKey),
  };
}

/**
 * The stored form of keys made here whose registration the server has not confirmed yet: an
 * identity's entry without its device id, marked. Entries written before the mark existed are
 * registered identities.
 */
interface StoredUnregisteredKeys extends Omit<StoredIdentity, 'deviceId'> {
  registered: false;
}

function toStoredUnregistered(keys: DeviceKeyPairs): StoredUnregisteredKeys {
  return {
    registered: false,
    profile: keys.profile,
    kemPub: base64Encode(keys.kemPublicKey),
    kemSec: base64Encode(keys.kemSecretKey),
    sigPub: base64Encode(keys.sigPublicKey),
    sigSec: base64Encode(keys.sigSecretKey),
  };
}

// null, false, 0 and the empty text mean "not locked", as does a missing member.
const isLockedEntry = (entry: { enc?: unknown }) =>
  !(entry.enc === undefined || entry.enc === null || entry.enc === false || entry.enc === 0 || entry.enc === '');

/** What the user's entry holds: a registered identity, or keys still to be registered. */
type StoredState =
  { registered: true; identity: DeviceIdentity } | { registered: false; keys: DeviceKeyPairs; encrypted: boolean };

async function readStored(userId: string, passphrase: string | null | undefined): Promise<StoredState | null> {
  const text = await readSecret(identityStorageKey(userId), { acrossTabs: true });
  if (text === null || text === '') return null;
  const entry = JSON.parse(text) as StoredIdentity & { enc?: unknown };
  const encrypted = isLockedEntry(entry);
  let stored: StoredIdentity & { registered?: unknown } = entry;
  if (encrypted) {
    if (!isGiven(passphrase)) throw new PassphraseRequiredError();
    stored = JSON.parse(utf8Decode(await unlockBytes(passphrase, entry.enc as LockedBlob))) as StoredIdentity;
  }
  const identity = identityFromStored(userId, stored, encrypted);
  if (stored.registered !== false) return { registered: true, identity };
  const { profile, kemPublicKey, kemSecretKey, sigPublicKey, sigSecretKey } = identity;
  return { registered: false, keys: { profile, kemPublicKey, kemSecretKey, sigPublicKey, sigSecretKey }, encrypted };
}

/** The stored identity of the user, or null when none is stored (or its device is not registered yet). */
export async function loadIdentity(userId: string, passphrase?: string | null): Promise<DeviceIdentity | null> {
  const state = await readStored(userId, passphrase);
  return state?.registered ? state.identity : null;
}

/** Writes the stored text of the user's entry, locked when a passphrase is given, replacing whatever was stored. */
async function writeEntry(userId: string, storedText: string, passphrase: string | null | undefined): Promise<void> {
  const entry = isGiven(passphrase)
    ? JSON.stringify({ enc: await lockBytes(passphrase, utf8Encode(storedText)) })
    : storedText;
  await writeSecret(identityStorageKey(userId), entry, { acrossTabs: true });
}

/** Writes the user's entry, locked when a passphrase is given, replacing whatever was stored. */
export async function saveIdentity(
  userId: string,
  identity: DeviceIdentity,
  passphrase?: string | null,
): Promise<void> {
  await writeEntry(userId, JSON.stringify(toStored(identity)), passphrase);
}

/**
 * The user's identity: loaded when one is stored, else registered with the server and stored as
 * registered. The keys are stored before they are registered, so a page that goes away while the
 * registration is under way finds them on its next start and registers those same keys (the
 * server answers a repeated registration with the device it made), never a second set.
 * Callers must not overlap two calls for one user id.
 */
export async function ensureIdentity(
  userId: string,
  profile: SecurityProfile,
  registerDevice: RegisterDevice,
  passphrase?: string | null,
): Promise<DeviceIdentity> {
  const stored = await readStored(userId, passphrase);
  if (stored?.registered) return stored.identity;
  let keys: DeviceKeyPairs;
  let lock: string | undefined;
  if (stored) {
    // Kept under the lock they were stored with: a passphrase given now opened it, or there is none.
    keys = stored.keys;
    lock = stored.encrypted && isGiven(passphrase) ? passphrase : undefined;
  } else {
    keys = generateDeviceKeys(profile);
    lock = isGiven(passphrase) ? passphrase : undefined;
    await writeEntry(userId, JSON.stringify(toStoredUnregistered(keys)), lock);
  }
  const deviceId = await registerDevice(base64Encode(keys.kemPublicKey), base64Encode(keys.sigPublicKey), keys.profile);
  const identity: DeviceIdentity = { userId, deviceId, ...keys, encrypted: lock !== undefined };
  await saveIdentity(userId, identity, lock);
  return identity;
}
