// Security profiles and the post-quantum wrappers: ML-KEM for key encapsulation and ML-DSA for
// signatures, whose checks the platform's Web Crypto runs where it implements ML-DSA. Every seed
// and hedge is drawn here, from the platform's source.
import { ml_kem512, ml_kem768, ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import type { SecurityProfile } from '../wire/records';
import { base64Encode, bytesEqual, randomBytes, type Bytes } from './encodings';

export type { SecurityProfile };

type KemImpl = typeof ml_kem768;
type DsaImpl = typeof ml_dsa65;

export interface KemParameterSet {
  name: 'ML-KEM-512' | 'ML-KEM-768' | 'ML-KEM-1024';
  kem: KemImpl;
}

export interface SignatureParameterSet {
  name: 'ML-DSA-44' | 'ML-DSA-65' | 'ML-DSA-87';
  dsa: DsaImpl;
}

const KEM_SETS: Record<SecurityProfile, KemParameterSet> = {
  BASE: { name: 'ML-KEM-512', kem: ml_kem512 },
  STRONG: { name: 'ML-KEM-768', kem: ml_kem768 },
  ULTRA: { name: 'ML-KEM-1024', kem: ml_kem1024 },
};

const SIGNATURE_SETS: Record<SecurityProfile, SignatureParameterSet> = {
  BASE: { name: 'ML-DSA-44', dsa: ml_dsa44 },
  STRONG: { name: 'ML-DSA-65', dsa: ml_dsa65 },
  ULTRA: { name: 'ML-DSA-87', dsa: ml_dsa87 },
};

function checkProfile(profile: unknown): SecurityProfile {
  // Own-property check, so "toString" and friends are not profiles either.
  if (typeof profile === 'string' && Object.prototype.hasOwnProperty.call(KEM_SETS, profile)) {
    return profile as SecurityProfile;
  }
  throw new Error(`unknown security profile: ${String(profile)}`);
}

export function kemForProfile(profile: SecurityProfile): KemParameterSet {
  return KEM_SETS[checkProfile(profile)];
}

export function signatureForProfile(profile: SecurityProfile): SignatureParameterSet {
  return SIGNATURE_SETS[checkProfile(profile)];
}

export interface KemEncapsulation {
  cipherText: Bytes;
  sharedSecret: Bytes;
}

export function kemEncapsulate(profile: SecurityProfile, publicKey: Uint8Array): KemEncapsulation {
  const { kem } = kemForProfile(profile);
  const { cipherText, sharedSecret } = kem.encapsulate(publicKey, randomBytes(32));
  return { cipherText: cipherText as Bytes, sharedSecret: sharedSecret as Bytes };
}

export function kemDecapsulate(profile: SecurityProfile, cipherText: Uint8Array, secretKey: Uint8Array): Bytes {
  return kemForProfile(profile).kem.decapsulate(cipherText, secretKey) as Bytes;
}

/** Pure ML-DSA, empty context, hedged with 32 fresh random bytes. */
export function dsaSign(profile: SecurityProfile, message: Uint8Array, secretKey: Uint8Array): Bytes {
  const { dsa } = signatureForProfile(profile);
  return dsa.sign(message, secretKey, { extraEntropy: randomBytes(32) }) as Bytes;
}

/** Signature, message, public key — in that order. False for a bad signature; a key of the wrong length throws. */
export function dsaVerify(
  profile: SecurityProfile,
  signature: Uint8Array,
  message: Uint8Array,
  publicKey: Uint8Array,
): boolean {
  const { dsa } = signatureForProfile(profile);
  if (publicKey.length !== dsa.lengths.publicKey) {
    throw new Error(`invalid ML-DSA public key length: expected ${dsa.lengths.publicKey}, got ${publicKey.length}`);
  }
  return dsa.verify(signature, message, publicKey);
}

// Chromium's Web Crypto implements ML-DSA natively, many times faster than script. Both sides are
// pure FIPS 204 verification with an empty context, so the answer is the same; where the platform
// lacks the algorithm the noble verification runs instead.
const PLATFORM_KEY_LIMIT = 256;
const platformKeys = new Map<string, Promise<CryptoKey | null>>();
const platformMissing = new Set<string>();

// The same key bytes are often passed again as the same array (a device's registered key, decoded
// once): those are found without encoding them, after a check that the bytes did not change.
const platformKeysByArray = new WeakMap<
  Uint8Array,
  { name: string; bytes: Uint8Array; key: Promise<CryptoKey | null> }
>();

function platformVerifyKey(name: SignatureParameterSet['name'], publicKey: Uint8Array): Promise<CryptoKey | null> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined || platformMissing.has(name)) return Promise.resolve(null);
  const known = platformKeysByArray.get(publicKey);
  if (known && known.name === name && bytesEqual(known.bytes, publicKey)) return known.key;
  const key = platformVerifyKeyOf(subtle, name, publicKey);
  platformKeysByArray.set(publicKey, { name, bytes: publicKey.slice(), key });
  return key;
}

function platformVerifyKeyOf(
  subtle: SubtleCrypto,
  name: SignatureParameterSet['name'],
  publicKey: Uint8Array,
): Promise<CryptoKey | null> {
  const cacheKey = `${name}:${base64Encode(publicKey)}`;
  let key = platformKeys.get(cacheKey);
  if (key === undefined) {
    if (platformKeys.size >= PLATFORM_KEY_LIMIT) platformKeys.clear();
    // 'raw-public' is the FIPS 204 encoding of the public key; TypeScript's DOM types predate it.
    // Any key of the right length decodes, so a refused import means the platform lacks the
    // algorithm (or the key format): the script verification takes over for good.
    key = subtle.importKey('raw-public' as 'raw', publicKey as Bytes, { name }, false, ['verify']).catch(() => {
      platformMissing.add(name);
      platformKeys.clear();
      return null;
    });
    platformKeys.set(cacheKey, key);
  }
  return key;
}

/** Whether `dsaVerifyAsync` hands this profile's checks under this key to the platform. */
export async function dsaVerifiedByPlatform(profile: SecurityProfile, publicKey: Uint8Array): Promise<boolean> {
  return (await platformVerifyKey(signatureForProfile(profile).name, publicKey)) !== null;
}

/** `dsaVerify` with the same answers, run by the platform where it implements ML-DSA. */
export async function dsaVerifyAsync(
  profile: SecurityProfile,
  signature: Uint8Array,
  message: Uint8Array,
  publicKey: Uint8Array,
): Promise<boolean> {
  const { name, dsa } = signatureForProfile(profile);
  if (publicKey.length !== dsa.lengths.publicKey) {
    throw new Error(`invalid ML-DSA public key length: expected ${dsa.lengths.publicKey}, got ${publicKey.length}`);
  }
  // A signature of the wrong length is simply false; no need to ask the platform.
  if (signature.length !== dsa.lengths.signature) return false;
  const key = await platformVerifyKey(name, publicKey);
  if (key !== null) {
    try {
      return await globalThis.crypto.subtle.verify({ name }, key, signature as Bytes, message as Bytes);
    } catch {
      // An unexpected refusal of the platform: the script verification decides.
    }
  }
  return dsa.verify(signature, message, publicKey);
}
