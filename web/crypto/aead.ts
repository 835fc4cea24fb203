// Sealing: AES-256-GCM, in script and through the platform's Web Crypto, and the associated
// data that binds a message to its place.
import { gcm } from '@noble/ciphers/aes.js';
import type { Bytes, Identifier } from './encodings';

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
