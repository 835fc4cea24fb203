// Safety numbers: digits two users compare out of band to confirm each other's device keys.
import { sha256 } from '@noble/hashes/sha2.js';
import { utf8Encode } from './encodings';

const FINGERPRINT_PREFIX = utf8Encode('velmio-fp-v1');
const FINGERPRINT_ROUNDS = 2048;
const FINGERPRINT_DIGITS = 30;

/** 30 decimal digits from one device's two public keys and its user's id. */
export function fingerprintDigits(kemPublicKey: Uint8Array, sigPublicKey: Uint8Array, userId: string): string {
  let d = sha256
    .create()
    .update(FINGERPRINT_PREFIX)
    .update(kemPublicKey)
    .update(sigPublicKey)
    .update(utf8Encode(userId))
    .digest();
  for (let i = 0; i < FINGERPRINT_ROUNDS; i++) d = sha256.create().update(d).update(kemPublicKey).digest();
  let digits = '';
  for (let i = 0; i < FINGERPRINT_DIGITS; i++) digits += String(d[i]! % 10);
  return digits;
}

/** Both fingerprints, smaller first, in groups of five: the same text on both sides. */
export function safetyNumber(
  myKemPublicKey: Uint8Array,
  mySigPublicKey: Uint8Array,
  myUserId: string,
  theirKemPublicKey: Uint8Array,
  theirSigPublicKey: Uint8Array,
  theirUserId: string,
): string {
  return joinFingerprints(
    fingerprintDigits(myKemPublicKey, mySigPublicKey, myUserId),
    fingerprintDigits(theirKemPublicKey, theirSigPublicKey, theirUserId),
  );
}

/** The safety number of two fingerprints: whichever order they come in, the same text. */
export function joinFingerprints(mine: string, theirs: string): string {
  const joined = mine < theirs ? mine + theirs : theirs + mine;
  return joined.match(/\d{1,5}/g)!.join(' ');
}
