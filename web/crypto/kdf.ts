// Key derivation: HMAC-SHA-256 and HKDF-SHA-256, and the labelled derivation every other key
// of the system is made with.
import { sha256 } from '@noble/hashes/sha2.js';
import { concatBytes, utf8Encode, type Bytes } from './encodings';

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
  return concatBytes([utf8Encode(label), Uint8Array.of(0), utf8Encode(context)]);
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
