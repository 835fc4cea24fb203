import { describe, expect, it } from 'vitest';
import { generateDeviceKeys } from './identity';
import { hexEncode, utf8Encode } from './encodings';
import {
  dsaSign,
  dsaVerify,
  kemDecapsulate,
  kemEncapsulate,
  kemForProfile,
  signatureForProfile,
  type SecurityProfile,
} from './postQuantum';

describe('profiles and post-quantum wrappers', () => {
  // Key, ciphertext and signature sizes of the three parameter sets.
  it.each([
    ['BASE', 'ML-KEM-512', 'ML-DSA-44', 800, 1632, 768, 1312, 2560, 2420],
    ['STRONG', 'ML-KEM-768', 'ML-DSA-65', 1184, 2400, 1088, 1952, 4032, 3309],
    ['ULTRA', 'ML-KEM-1024', 'ML-DSA-87', 1568, 3168, 1568, 2592, 4896, 4627],
  ] as const)('%s: %s and %s in their standard encodings', (profile, kemName, sigName, ek, dk, ct, pk, sk, sig) => {
    expect(kemForProfile(profile).name).toBe(kemName);
    expect(signatureForProfile(profile).name).toBe(sigName);
    const keys = generateDeviceKeys(profile);
    expect([keys.kemPublicKey.length, keys.kemSecretKey.length]).toEqual([ek, dk]);
    expect([keys.sigPublicKey.length, keys.sigSecretKey.length]).toEqual([pk, sk]);
    // The decapsulation key embeds the encapsulation key in full.
    expect(hexEncode(keys.kemSecretKey).includes(hexEncode(keys.kemPublicKey))).toBe(true);

    const { cipherText, sharedSecret } = kemEncapsulate(profile, keys.kemPublicKey);
    expect([cipherText.length, sharedSecret.length]).toEqual([ct, 32]);
    expect(kemDecapsulate(profile, cipherText, keys.kemSecretKey)).toEqual(sharedSecret);

    const message = utf8Encode('signed bytes');
    const first = dsaSign(profile, message, keys.sigSecretKey);
    const second = dsaSign(profile, message, keys.sigSecretKey);
    expect(first.length).toBe(sig);
    expect(first).not.toEqual(second);
    expect(dsaVerify(profile, first, message, keys.sigPublicKey)).toBe(true);
    expect(dsaVerify(profile, second, message, keys.sigPublicKey)).toBe(true);
    // Pure form with the empty context: the signed string is 0x00, 0x00, then the message.
    const internal = signatureForProfile(profile).dsa.internal;
    expect(internal.verify(first, Uint8Array.of(0, 0, ...message), keys.sigPublicKey)).toBe(true);
    expect(dsaVerify(profile, first, utf8Encode('other bytes'), keys.sigPublicKey)).toBe(false);
  });

  const keys = generateDeviceKeys('BASE');

  it('decapsulates an altered ciphertext of the right length to an unrelated secret, without an error', () => {
    const { cipherText, sharedSecret } = kemEncapsulate('BASE', keys.kemPublicKey);
    cipherText[5]! ^= 0x40;
    const rejected = kemDecapsulate('BASE', cipherText, keys.kemSecretKey);
    expect(rejected.length).toBe(32);
    expect(rejected).not.toEqual(sharedSecret);
  });

  it('refuses inputs of the wrong length for the profile', () => {
    const { cipherText } = kemEncapsulate('BASE', keys.kemPublicKey);
    const message = utf8Encode('m');
    const signature = dsaSign('BASE', message, keys.sigSecretKey);
    expect(() => kemEncapsulate('BASE', keys.kemPublicKey.subarray(1))).toThrow();
    expect(() => kemEncapsulate('STRONG', keys.kemPublicKey)).toThrow();
    expect(() => kemDecapsulate('BASE', cipherText.subarray(1), keys.kemSecretKey)).toThrow();
    expect(() => kemDecapsulate('BASE', cipherText, keys.kemSecretKey.subarray(1))).toThrow();
    // A signature of the wrong length is an answer; a key of the wrong length is an error.
    expect(dsaVerify('BASE', signature.subarray(1), message, keys.sigPublicKey)).toBe(false);
    expect(() => dsaVerify('BASE', signature, message, keys.sigPublicKey.subarray(1))).toThrow();
  });

  it('refuses an altered encapsulation key and a decapsulation key whose embedded hash is wrong', () => {
    const badModulus = keys.kemPublicKey.slice();
    badModulus[0] = 0xff;
    badModulus[1] = 0xff;
    expect(() => kemEncapsulate('BASE', badModulus)).toThrow();
    const badHash = keys.kemSecretKey.slice();
    badHash[1632 - 64]! ^= 1;
    const { cipherText } = kemEncapsulate('BASE', keys.kemPublicKey);
    expect(() => kemDecapsulate('BASE', cipherText, badHash)).toThrow();
  });

  it.each(['base', 'Strong', 'ULTRA ', '', 'toString'])('rejects %j as a profile in every operation', (text) => {
    const profile = text as SecurityProfile;
    const message = utf8Encode('m');
    for (const operation of [
      () => kemForProfile(profile),
      () => signatureForProfile(profile),
      () => generateDeviceKeys(profile),
      () => kemEncapsulate(profile, keys.kemPublicKey),
      () => kemDecapsulate(profile, new Uint8Array(768), keys.kemSecretKey),
      () => dsaSign(profile, message, keys.sigSecretKey),
      () => dsaVerify(profile, new Uint8Array(2420), message, keys.sigPublicKey),
    ]) {
      expect(operation).toThrow(/security profile/);
    }
  });
});
