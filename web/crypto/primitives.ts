// Security profiles and the stateless building blocks every other key operation stands on:
// conversions, randomness, labelled HKDF, AES-256-GCM sealing and the post-quantum wrappers.
import { gcm } from '@noble/ciphers/aes.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ml_kem512, ml_kem768, ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import type { SecurityProfile } from '../wire/records';

export type { SecurityProfile };

/** Server-issued identifiers keep the JSON type they arrived with. */
export type Identifier = string | number;

/** Bytes backed by a plain ArrayBuffer, as Web Crypto wants them. */
export type Bytes = Uint8Array<ArrayBuffer>;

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

// ---------------------------------------------------------------------------------------------
// Conversions and randomness

const B64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64_VALUE = new Int16Array(128).fill(-1);
for (let i = 0; i < B64_ALPHABET.length; i++) B64_VALUE[B64_ALPHABET.charCodeAt(i)] = i;

// btoa and String.fromCharCode take their input as arguments; slices keep the count bounded.
const B64_SLICE = 32768;

// The platform's own encoder, where it has one, many times quicker than building the text here.
const hasNativeToBase64 = typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === 'function';

export function base64Encode(bytes: Uint8Array): string {
  if (hasNativeToBase64) return (bytes as Uint8Array & { toBase64: () => string }).toBase64();
  let binary = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

const isAsciiWhiteSpace = (c: number) => c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d || c === 0x20;

// The platform's own decoder, where it has one (Chromium, Safari), many times quicker than the loop
// below. Its strict mode accepts only canonical text (full padding, unused bits zero), which the
// forgiving rules decode to the same bytes; anything else is left to the loop.
const nativeFromBase64 = (
  Uint8Array as unknown as { fromBase64?: (text: string, options: { lastChunkHandling: 'strict' }) => Bytes }
).fromBase64;

/** Forgiving base64: ASCII white space ignored, padding optional, anything else outside the alphabet refused. */
export function base64Decode(text: string): Bytes {
  if (typeof text !== 'string') throw new TypeError('base64 input must be a string');
  if (nativeFromBase64 !== undefined) {
    try {
      return nativeFromBase64(text, { lastChunkHandling: 'strict' });
    } catch {
      // Not canonical: the forgiving rules decide.
    }
  }
  let s = text;
  for (let i = 0; i < s.length; i++) {
    if (isAsciiWhiteSpace(s.charCodeAt(i))) {
      s = s.replace(/[\t\n\f\r ]/g, '');
      break;
    }
  }
  if (s.length % 4 === 0) {
    if (s.endsWith('==')) s = s.slice(0, -2);
    else if (s.endsWith('=')) s = s.slice(0, -1);
  }
  if (s.length % 4 === 1) throw new Error('invalid base64: bad length');
  const out = new Uint8Array(Math.floor((s.length * 3) / 4));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const v = c < 128 ? B64_VALUE[c]! : -1;
    if (v < 0) throw new Error('invalid base64: unexpected character');
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

export function utf8Encode(text: string): Bytes {
  return encoder.encode(text) as Bytes;
}

/** Never fails: malformed sequences become U+FFFD and one leading byte-order mark is dropped. */
export function utf8Decode(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

export function randomBytes(n: number): Bytes {
  return crypto.getRandomValues(new Uint8Array(n));
}

export function concatBytes(...parts: Uint8Array[]): Bytes {
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function hexEncode(bytes: Uint8Array): string {
  let s = '';
  for (const byte of bytes) s += (byte < 16 ? '0' : '') + byte.toString(16);
  return s;
}

/** Equal only when lengths and every byte agree; every byte up to the shorter length is visited. */
export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  let diff = a.length ^ b.length;
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) diff |= a[i]! ^ b[i]!;
  return diff === 0;
}

// ---------------------------------------------------------------------------------------------
// Key derivation

const EMPTY = new Uint8Array(0);
const SHA256_BLOCK = 64;

// HMAC-SHA-256 over reused hash states. Chain walks run it hundreds of thousands of times, and
// fresh hash objects per call cost more than the hashing. Everything here is synchronous, so the
// scratch states are never shared between two calls.
const blankHash = sha256.create();
const innerScratch = sha256.create();
const outerScratch = sha256.create();
const keyPad = new Uint8Array(SHA256_BLOCK);
const innerDigest = new Uint8Array(32);

function keyedStates(key: Uint8Array, inner: typeof blankHash, outer: typeof blankHash): void {
  keyPad.fill(0);
  keyPad.set(key.length > SHA256_BLOCK ? sha256(key) : key);
  for (let i = 0; i < SHA256_BLOCK; i++) keyPad[i]! ^= 0x36;
  blankHash._cloneInto(inner).update(keyPad);
  for (let i = 0; i < SHA256_BLOCK; i++) keyPad[i]! ^= 0x36 ^ 0x5c;
  blankHash._cloneInto(outer).update(keyPad);
  keyPad.fill(0);
}

// The empty salt of every labelled derivation is a fixed HMAC key: its padded states are made once.
const emptyKeyInner = sha256.create();
const emptyKeyOuter = sha256.create();
keyedStates(EMPTY, emptyKeyInner, emptyKeyOuter);

/** HMAC-SHA-256 (RFC 2104) of the concatenated message parts. */
export function hmacSha256(key: Uint8Array, ...message: Uint8Array[]): Bytes {
  if (key.length === 0) {
    emptyKeyInner._cloneInto(innerScratch);
    emptyKeyOuter._cloneInto(outerScratch);
  } else {
    keyedStates(key, innerScratch, outerScratch);
  }
  for (const part of message) innerScratch.update(part);
  innerScratch.digestInto(innerDigest);
  const out = new Uint8Array(32);
  outerScratch.update(innerDigest).digestInto(out);
  innerDigest.fill(0);
  return out;
}

/** HKDF-SHA-256 (RFC 5869) with any salt, info and length. */
export function hkdfSha256(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array, length: number): Bytes {
  if (!Number.isInteger(length) || length < 0 || length > 255 * 32) throw new RangeError('HKDF length out of range');
  const prk = hmacSha256(salt, ikm);
  const out = new Uint8Array(length);
  let previous: Uint8Array = EMPTY;
  for (let block = 1, at = 0; at < length; block++, at += 32) {
    previous = hmacSha256(prk, previous, info, Uint8Array.of(block));
    out.set(previous.subarray(0, Math.min(32, length - at)), at);
  }
  return out;
}

export function labelInfo(label: string, context: string): Bytes {
  return concatBytes(utf8Encode(label), Uint8Array.of(0), utf8Encode(context));
}

const BLOCK_1 = Uint8Array.of(1);

/**
 * HKDF-SHA-256 with an empty salt and a single 32-byte output block; `hkdfSha256(ikm, empty, info, 32)`.
 * Callers with a fixed info make its bytes once.
 */
export function deriveKey32(ikm: Uint8Array, info: Uint8Array): Bytes {
  return hmacSha256(hmacSha256(EMPTY, ikm), info, BLOCK_1);
}

/** HKDF-SHA-256, empty salt, info = label, 0x00, context; 32 bytes out. */
export function deriveLabeledKey(ikm: Uint8Array, label: string, context: string): Bytes {
  return deriveKey32(ikm, labelInfo(label, context));
}

// ---------------------------------------------------------------------------------------------
// Sealing

function checkAesKey(key: Uint8Array): void {
  // The library would quietly run AES-128 or AES-192 on a shorter key.
  if (key.length !== 32) throw new Error(`AES-256-GCM key must be 32 bytes, got ${key.length}`);
}

/** AES-256-GCM: the ciphertext followed by the 16-byte tag. */
export function aeadSeal(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Bytes {
  checkAesKey(key);
  return gcm(key, nonce, aad).encrypt(plaintext) as Bytes;
}

/** Opens ciphertext-and-tag, or fails; never returns anything partial. */
export function aeadOpen(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, sealed: Uint8Array): Bytes {
  checkAesKey(key);
  if (sealed.length < 16) throw new Error('sealed data is shorter than its tag');
  return gcm(key, nonce, aad).decrypt(sealed) as Bytes;
}

/**
 * `aeadOpen` with the same answers, through the platform's AES-GCM where it has one: the work then
 * runs off the calling thread. `key` may be the platform key already imported from the same bytes.
 */
export async function aeadOpenAsync(
  key: Uint8Array,
  nonce: Uint8Array,
  aad: Uint8Array,
  sealed: Uint8Array,
  imported?: Promise<CryptoKey | null>,
): Promise<Bytes> {
  checkAesKey(key);
  if (sealed.length < 16) throw new Error('sealed data is shorter than its tag');
  const platformKey = nonce.length === 12 ? await (imported ?? importAesKey(key)) : null;
  if (platformKey === null) return aeadOpen(key, nonce, aad, sealed);
  try {
    const plain = await globalThis.crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: nonce as Bytes, additionalData: aad as Bytes, tagLength: 128 },
      platformKey,
      sealed as Bytes,
    );
    return new Uint8Array(plain);
  } catch {
    throw new Error('aes/gcm: invalid ghash tag');
  }
}

/** The platform's AES-256-GCM decryption key of these bytes, or null where the platform has none. */
export function importAesKey(key: Uint8Array): Promise<CryptoKey | null> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined || key.length !== 32) return Promise.resolve(null);
  return subtle.importKey('raw', key as Bytes, 'AES-GCM', false, ['decrypt']).catch(() => null);
}

export function messageAad(channelId: Identifier, senderUserId: Identifier, epoch: number, counter: number): string {
  return `velmio/v1|ch:${channelId}|snd:${senderUserId}|ep:${epoch}|ctr:${counter}`;
}

// ---------------------------------------------------------------------------------------------
// Post-quantum wrappers; every seed and hedge is drawn here, from the platform's source.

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
