// One fingerprint to compute, as the page hands it to a worker: the keys as the server lists
// them (base64 texts) and the user id.
import { base64Decode } from '../crypto/encodings';
import { fingerprintDigits } from '../crypto/safetyNumber';

export interface FingerprintInput {
  kemPublicKeyB64: string;
  sigPublicKeyB64: string;
  userId: string;
}

/** The 30 digits; throws when a key is not valid base64. */
export const computeFingerprint = (input: FingerprintInput): string =>
  fingerprintDigits(base64Decode(input.kemPublicKeyB64), base64Decode(input.sigPublicKeyB64), input.userId);
