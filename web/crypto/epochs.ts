// Channel epoch secrets: made by the channel's creator, wrapped for every device the server lists,
// fetched and opened by each device, and cached in memory and (sealed) in local storage.
import type { ChannelDeviceKey, EpochKeyRecord } from '../wire/records';
import type { DeviceIdentity } from './identity';
import {
  aeadOpen,
  aeadSeal,
  base64Decode,
  base64Encode,
  deriveLabeledKey,
  kemDecapsulate,
  kemEncapsulate,
  randomBytes,
  utf8Encode,
  type Bytes,
  type Identifier,
  type SecurityProfile,
} from './primitives';
import { readSecret, SealedEntryError, writeSecret } from './secureStore';

export type { ChannelDeviceKey, EpochKeyRecord };

/** The three server operations the epoch secrets need; the screens pass the REST operations. */
export interface EpochKeyServer {
  channelKeys(channelId: string): Promise<ChannelDeviceKey[]>;
  epochKeys(channelId: string, epoch: number): Promise<EpochKeyRecord[]>;
  distributeEpochKeys(channelId: string, epoch: number, keys: EpochKeyRecord[]): Promise<unknown>;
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

/** The cached secret, from memory or else from local storage, or null. */
export async function readCachedEpochSecret(
  userId: string,
  channelId: Identifier,
  epoch: number,
): Promise<EpochSecret | null> {
  const inMemory = epochSecretCache.get(memoryKey(channelId, epoch));
  if (inMemory) return inMemory;
  let stored: string | null;
  try {
    stored = await readSecret(epochSecretStorageKey(userId, channelId, epoch));
  } catch (err) {
    // A value sealed under a storage key this installation no longer holds is a miss: the
    // server still keeps this device's wrapped copy.
    if (err instanceof SealedEntryError) return null;
    throw err;
  }
  if (!stored) return null;
  const secret = base64Decode(stored);
  epochSecretCache.set(memoryKey(channelId, epoch), secret);
  return secret;
}

/** Stores the secret in memory first, then (sealed) in local storage. */
export async function cacheEpochSecret(
  userId: string,
  channelId: Identifier,
  epoch: number,
  secret: EpochSecret,
): Promise<void> {
  epochSecretCache.set(memoryKey(channelId, epoch), secret);
  await writeSecret(epochSecretStorageKey(userId, channelId, epoch), base64Encode(secret));
}

/** The secret from the cache or from this device's copy on the server; null when the server holds none for it. */
export async function fetchEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
): Promise<EpochSecret | null> {
  const cached = await readCachedEpochSecret(identity.userId, channelId, epoch);
  if (cached) return cached;
  const records = await server.epochKeys(channelId, epoch);
  const mine = records.find((record) => record.device_id === identity.deviceId);
  if (!mine) return null;
  const secret = unwrapEpochSecret(identity.profile, identity.kemSecretKey, identity.deviceId, channelId, epoch, mine);
  await cacheEpochSecret(identity.userId, channelId, epoch, secret);
  return secret;
}

/** Wraps the secret for every listed device, posts all copies in one request, caches it; returns the count. */
export async function distributeEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  secret: EpochSecret,
): Promise<number> {
  const devices = await server.channelKeys(channelId);
  // Every record is built before anything is sent, so an unusable entry posts nothing.
  const records = devices.map((device) =>
    wrapEpochSecret(
      device.profile,
      base64Decode(device.kem_public_key_b64),
      device.device_id,
      channelId,
      epoch,
      secret,
    ),
  );
  await server.distributeEpochKeys(channelId, epoch, records);
  await cacheEpochSecret(identity.userId, channelId, epoch, secret);
  return records.length;
}

/**
 * The epoch's secret; when none exists for this device and `mayCreate` is true, a new one is made
 * and distributed. Callers must not overlap two creating calls for one channel and epoch.
 */
export async function ensureEpochSecret(
  server: EpochKeyServer,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  mayCreate: boolean,
): Promise<EpochSecret | null> {
  const existing = await fetchEpochSecret(server, identity, channelId, epoch);
  if (existing) return existing;
  if (!mayCreate) return null;
  const secret = newEpochSecret();
  await distributeEpochSecret(server, identity, channelId, epoch, secret);
  return secret;
}
