// Channel epoch secrets: made once per epoch by a device of the channel's creator, wrapped for
// every device the server lists (again for devices listed later), fetched and opened by each
// device, and cached in memory and (sealed) in local storage.
import type { ChannelDeviceKey, EpochKeyRecord } from '../wire/records';
import type { DeviceIdentity } from './identity';
import { base64Decode, base64Encode, randomBytes, utf8Encode, type Bytes, type Identifier } from './encodings';
import { deriveLabeledKey } from './kdf';
import { aeadOpen, aeadSeal } from './aead';
import { kemDecapsulate, kemEncapsulate, type SecurityProfile } from './postQuantum';
import { readSecret, SealedEntryError, writeSecret } from './secureStore';

export type { ChannelDeviceKey, EpochKeyRecord };

/** The server operations the epoch secrets need; the screens pass the REST operations. */
export interface EpochKeyServer {
  channelKeys(channelId: string): Promise<ChannelDeviceKey[]>;
  epochKeys(channelId: string, epoch: number): Promise<EpochKeyRecord[]>;
  distributeEpochKeys(channelId: string, epoch: number, keys: EpochKeyRecord[]): Promise<unknown>;
  /** An epoch's first copies, stored only while it has none: false, nothing stored, when it already had some. */
  distributeNewEpochKeys(channelId: string, epoch: number, keys: EpochKeyRecord[]): Promise<boolean>;
}

/** This device's copy of an epoch's secret is on the server but does not open with this device's keys. */
export class EpochCopyError extends Error {
  constructor(cause: unknown) {
    super("this device's copy of the group key cannot be opened");
    this.name = 'EpochCopyError';
    (this as { cause?: unknown }).cause = cause;
  }
}

/** 32 random bytes from which a channel epoch's keys are derived. */
export type EpochSecret = Uint8Array;

const EPOCH_WRAP_LABEL = 'velmio/v1/group-epoch-wrap';

/** In-memory level of the cache, "<channel id>:<epoch>" to the secret, shared by every user of the page. */
export const epochSecretCache = new Map<string, EpochSecret>();

export function newEpochSecret(): Bytes {
  return randomBytes(32);
}

export function epochWrapAad(channelId: Identifier, epoch: number, deviceId: Identifier): Bytes {
  return utf8Encode(`velmio/v1/epoch|ch:${channelId}|ep:${epoch}|dev:${deviceId}`);
}

const wrapKey = (sharedSecret: Uint8Array, channelId: Identifier, epoch: number, deviceId: Identifier) =>
  deriveLabeledKey(sharedSecret, EPOCH_WRAP_LABEL, `${channelId}|${epoch}|${deviceId}`);

/** The secret wrapped for one device, with that device's profile and ML-KEM public key. */
export function wrapEpochSecret(
  profile: SecurityProfile,
  devicePublicKey: Uint8Array,
  deviceId: Identifier,
  channelId: Identifier,
  epoch: number,
  secret: Uint8Array,
): EpochKeyRecord {
  const { cipherText, sharedSecret } = kemEncapsulate(profile, devicePublicKey);
  const key = wrapKey(sharedSecret, channelId, epoch, deviceId);
  const nonce = randomBytes(12);
  const wrapped = aeadSeal(key, nonce, epochWrapAad(channelId, epoch, deviceId), secret);
  return {
    device_id: deviceId as string,
    kem_ct_b64: base64Encode(cipherText),
    nonce_b64: base64Encode(nonce),
    wrapped_b64: base64Encode(wrapped),
  };
}

/** Opens a copy with the opening device's own profile, secret key and id (never the record's `device_id`). */
export function unwrapEpochSecret(
  profile: SecurityProfile,
  kemSecretKey: Uint8Array,
  deviceId: Identifier,
  channelId: Identifier,
  epoch: number,
  record: EpochKeyRecord,
): Bytes {
  const sharedSecret = kemDecapsulate(profile, base64Decode(record.kem_ct_b64), kemSecretKey);
  const key = wrapKey(sharedSecret, channelId, epoch, deviceId);
  return aeadOpen(
    key,
    base64Decode(record.nonce_b64),
    epochWrapAad(channelId, epoch, deviceId),
    base64Decode(record.wrapped_b64),
  );
}

const memoryKey = (channelId: Identifier, epoch: number) => `${channelId}:${epoch}`;

function epochSecretStorageKey(userId: string, channelId: Identifier, epoch: number): string {
  return `velmio.ges.${userId}.${channelId}.${epoch}`;
}

// For a passphrase-locked identity the stored secret is sealed once more, under a key that only
// the unlocked identity yields: the installation storage key lies in the profile's own files, so
// without this a copy of the profile would open every cached secret of that user. Identities
// without a passphrase have nothing stronger to offer and keep the installation seal alone.
const EPOCH_CACHE_LABEL = 'velmio/v1/epoch-cache-seal';

interface IdentitySeal {
  v: 1;
  nonce_b64: string;
  ct_b64: string;
}

const cacheKeys = new WeakMap<DeviceIdentity, Bytes>();

function identityCacheKey(identity: DeviceIdentity): Bytes {
  let key = cacheKeys.get(identity);
  if (!key) {
    key = deriveLabeledKey(identity.kemSecretKey, EPOCH_CACHE_LABEL, `${identity.userId}|${identity.deviceId}`);
    cacheKeys.set(identity, key);
  }
  return key;
}

// The entry's name is bound in, so a sealed value cannot be moved to another channel or epoch.
const identitySealAad = (entry: string) => utf8Encode(`velmio/epoch-cache|${entry}`);

function sealForIdentity(identity: DeviceIdentity, entry: string, secret: EpochSecret): string {
  const nonce = randomBytes(12);
  const ct = aeadSeal(identityCacheKey(identity), nonce, identitySealAad(entry), secret);
  const seal: IdentitySeal = { v: 1, nonce_b64: base64Encode(nonce), ct_b64: base64Encode(ct) };
  return JSON.stringify({ enc: seal });
}

/** The identity seal of a stored value, or null for a plain base64 value. */
function identitySealOf(value: string): IdentitySeal | null {
  if (!value.startsWith('{')) return null;
  const seal = (JSON.parse(value) as { enc?: Partial<IdentitySeal> | null }).enc;
  if (!seal || typeof seal.nonce_b64 !== 'string' || typeof seal.ct_b64 !== 'string') {
    throw new Error('stored epoch secret is neither base64 nor sealed');
  }
  return seal as IdentitySeal;
}

/** The cached secret, from memory or else from local storage, or null. */
export async function readCachedEpochSecret(
  identity: DeviceIdentity,
  channelId: Identifier,
  epoch: number,
): Promise<EpochSecret | null> {
  const inMemory = epochSecretCache.get(memoryKey(channelId, epoch));
  if (inMemory) return inMemory;
  const entry = epochSecretStorageKey(identity.userId, channelId, epoch);
  let stored: string | null;
  try {
    stored = await readSecret(entry);
  } catch (err) {
    // A value sealed under a storage key this installation no longer holds is a miss: the
    // server still keeps this device's wrapped copy.
    if (err instanceof SealedEntryError) return null;
    throw err;
  }
  if (!stored) return null;
  const seal = identitySealOf(stored);
  let secret: EpochSecret;
  if (seal) {
    // Sealed for a passphrase identity: only that identity, unlocked, opens it; for any other
    // it is a miss, as above.
    if (!identity.encrypted) return null;
    try {
      secret = aeadOpen(
        identityCacheKey(identity),
        base64Decode(seal.nonce_b64),
        identitySealAad(entry),
        base64Decode(seal.ct_b64),
      );
    } catch {
      return null;
    }
  } else {
    secret = base64Decode(stored);
    // Cached before such identities had a seal of their own: sealed now, replacing the weaker copy.
    if (identity.encrypted) await writeSecret(entry, sealForIdentity(identity, entry, secret)).catch(() => undefined);
  }
  epochSecretCache.set(memoryKey(channelId, epoch), secret);
  return secret;
}

/** Stores the secret in memory first, then (sealed) in local storage. */
export async function cacheEpochSecret(
  identity: DeviceIdentity,
  channelId: Identifier,
  epoch: number,
  secret: EpochSecret,
): Promise<void> {
  epochSecretCache.set(memoryKey(channelId, epoch), secret);
  const entry = epochSecretStorageKey(identity.userId, channelId, epoch);
  await writeSecret(entry, identity.encrypted ? sealForIdentity(identity, entry, secret) : base64Encode(secret));
}

// What the cache and the server hold for this device: the secret, or else whether some other
// device holds a copy, which means the epoch has its secret already.
type Lookup = { secret: EpochSecret } | { secret: null; keyedElsewhere: boolean };

async function lookUpEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
): Promise<Lookup> {
  const cached = await readCachedEpochSecret(identity, channelId, epoch);
  if (cached) return { secret: cached };
  const records = await server.epochKeys(channelId, epoch);
  const mine = records.find((record) => record.device_id === identity.deviceId);
  if (!mine) return { secret: null, keyedElsewhere: records.length > 0 };
  let secret: EpochSecret;
  try {
    secret = unwrapEpochSecret(identity.profile, identity.kemSecretKey, identity.deviceId, channelId, epoch, mine);
  } catch (err) {
    // Altered on the way, or wrapped for keys this device no longer has: said as such, not as
    // the cipher's own words.
    throw new EpochCopyError(err);
  }
  await cacheEpochSecret(identity, channelId, epoch, secret);
  return { secret };
}

/** The secret from the cache or from this device's copy on the server; null when the server holds none for it. */
export async function fetchEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
): Promise<EpochSecret | null> {
  return (await lookUpEpochSecret(server, identity, channelId, epoch)).secret;
}

// Which devices this user's device has wrapped each epoch's secret for, so that a device listed
// later is shared with once. Device ids are no secret: the record sits in local storage, or in
// this page's memory when local storage refuses it.
const sharedInMemory = new Map<string, Set<string>>();

const sharedWithStorageKey = (userId: string, channelId: Identifier, epoch: number) =>
  `velmio.ges-shared.${userId}.${channelId}.${epoch}`;

function readSharedWith(userId: string, channelId: Identifier, epoch: number): Set<string> {
  const key = sharedWithStorageKey(userId, channelId, epoch);
  const shared = new Set(sharedInMemory.get(key));
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(key) ?? '[]');
    if (Array.isArray(stored)) for (const id of stored) shared.add(String(id));
  } catch {
    // An unreadable record counts as empty: the next share rewrites it.
  }
  return shared;
}

function noteSharedWith(userId: string, channelId: Identifier, epoch: number, records: EpochKeyRecord[]): void {
  const key = sharedWithStorageKey(userId, channelId, epoch);
  const shared = readSharedWith(userId, channelId, epoch);
  for (const record of records) shared.add(String(record.device_id));
  try {
    localStorage.setItem(key, JSON.stringify([...shared]));
  } catch {
    sharedInMemory.set(key, shared);
  }
}

// Every record is built before anything is sent, so an unusable entry posts nothing.
function wrapForDevices(
  devices: ChannelDeviceKey[],
  channelId: string,
  epoch: number,
  secret: EpochSecret,
): EpochKeyRecord[] {
  return devices.map((device) =>
    wrapEpochSecret(
      device.profile,
      base64Decode(device.kem_public_key_b64),
      device.device_id,
      channelId,
      epoch,
      secret,
    ),
  );
}

/** Wraps the secret for every listed device, posts all copies in one request, caches it; returns the count. */
export async function distributeEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  secret: EpochSecret,
): Promise<number> {
  const records = wrapForDevices(await server.channelKeys(channelId), channelId, epoch, secret);
  await server.distributeEpochKeys(channelId, epoch, records);
  noteSharedWith(identity.userId, channelId, epoch, records);
  await cacheEpochSecret(identity, channelId, epoch, secret);
  return records.length;
}

/**
 * Shares the secret again, as adding a member does, when the channel lists a device that this
 * device has not shared it with (a member's new device, or another of this user's); returns the
 * number of copies posted, 0 when every listed device was shared with already.
 */
export async function shareEpochSecretWithNewDevices(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  secret: EpochSecret,
  listed: readonly ChannelDeviceKey[],
): Promise<number> {
  const shared = readSharedWith(identity.userId, channelId, epoch);
  if (listed.every((device) => shared.has(String(device.device_id)))) return 0;
  return distributeEpochSecret(server, identity, channelId, epoch, secret);
}

/**
 * The epoch's secret; when none exists for this device and `mayCreate` is true, a new one is made
 * and distributed, unless the epoch turns out to have a secret already: then, as for a member,
 * null, and the secret reaches this device when a device that holds it shares it. Callers must
 * not overlap two creating calls for one channel and epoch.
 */
export async function ensureEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  mayCreate: boolean,
): Promise<EpochSecret | null> {
  const found = await lookUpEpochSecret(server, identity, channelId, epoch);
  if (found.secret) return found.secret;
  // A second secret for one epoch would leave each device unable to read the other's messages.
  if (!mayCreate || found.keyedElsewhere) return null;
  const secret = newEpochSecret();
  const records = wrapForDevices(await server.channelKeys(channelId), channelId, epoch, secret);
  // The server stores first copies only for an epoch without any, so of two devices keying one
  // epoch at once, one secret wins and the other device waits.
  if (!(await server.distributeNewEpochKeys(channelId, epoch, records))) return null;
  noteSharedWith(identity.userId, channelId, epoch, records);
  await cacheEpochSecret(identity, channelId, epoch, secret);
  return secret;
}
