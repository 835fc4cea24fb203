// Signature checks handed to the platform's Web Crypto where it implements ML-DSA must give exactly
// the script verification's answers, and fall back to it where the platform lacks the algorithm.
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SecurityProfile } from '../wire/records';

type Primitives = typeof import('./encodings') & typeof import('./postQuantum');

const IMPLS = { 'ML-DSA-44': ml_dsa44, 'ML-DSA-65': ml_dsa65, 'ML-DSA-87': ml_dsa87 } as const;
type Name = keyof typeof IMPLS;

// A Web Crypto that knows ML-DSA, answering with the script implementation and counting its work.
function platformWithDsa() {
  const calls = { imports: 0, verifies: 0 };
  const subtle = {
    async importKey(format: string, data: Uint8Array, algorithm: { name: Name }) {
      calls.imports++;
      if (format !== 'raw-public') throw new TypeError('format');
      return { algorithm, data: new Uint8Array(data) };
    },
    async verify(algorithm: { name: Name }, key: { data: Uint8Array }, signature: Uint8Array, data: Uint8Array) {
      calls.verifies++;
      return IMPLS[algorithm.name].verify(signature, data, key.data);
    },
  };
  return { calls, crypto: { subtle, getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto) } };
}

async function freshPrimitives(): Promise<Primitives> {
  vi.resetModules();
  return { ...(await import('./encodings')), ...(await import('./postQuantum')) };
}

const PROFILES: SecurityProfile[] = ['BASE', 'STRONG', 'ULTRA'];

describe('dsaVerifyAsync', () => {
  afterEach(() => vi.unstubAllGlobals());

  describe.each([
    ['a platform without ML-DSA', () => null],
    ['a platform with ML-DSA', () => platformWithDsa()],
  ])('on %s', (_, makePlatform) => {
    let p: Primitives;
    let platform: ReturnType<typeof platformWithDsa> | null;
    beforeEach(async () => {
      platform = makePlatform();
      if (platform) vi.stubGlobal('crypto', platform.crypto);
      p = await freshPrimitives();
    });

    it.each(PROFILES)('answers as dsaVerify does (%s)', async (profile) => {
      const { dsa } = p.signatureForProfile(profile);
      const keys = dsa.keygen(p.randomBytes(32));
      const other = dsa.keygen(p.randomBytes(32));
      const message = p.utf8Encode('signed bytes');
      const signature = p.dsaSign(profile, message, keys.secretKey);
      const tampered = signature.slice();
      tampered[10]! ^= 1;
      const cases: [Uint8Array, Uint8Array, Uint8Array][] = [
        [signature, message, keys.publicKey],
        [tampered, message, keys.publicKey],
        [signature, p.utf8Encode('other bytes'), keys.publicKey],
        [signature, message, other.publicKey],
        [signature.subarray(1), message, keys.publicKey],
      ];
      for (const [sig, msg, key] of cases) {
        expect(await p.dsaVerifyAsync(profile, sig, msg, key)).toBe(p.dsaVerify(profile, sig, msg, key));
      }
      await expect(p.dsaVerifyAsync(profile, signature, message, keys.publicKey.subarray(1))).rejects.toThrow(
        'invalid ML-DSA public key length',
      );
      if (platform) {
        // Every check of a signature of the right length went to the platform, each key imported once.
        expect(platform.calls.verifies).toBe(4);
        expect(platform.calls.imports).toBe(2);
      }
      expect(await p.dsaVerifiedByPlatform(profile, keys.publicKey)).toBe(platform !== null);
    });

    it('checks against the key bytes as they are now when the same array is passed again changed', async () => {
      const { dsa } = p.signatureForProfile('BASE');
      const keys = dsa.keygen(p.randomBytes(32));
      const other = dsa.keygen(p.randomBytes(32));
      const message = p.utf8Encode('signed bytes');
      const signature = p.dsaSign('BASE', message, keys.secretKey);
      const key = keys.publicKey.slice();
      expect(await p.dsaVerifyAsync('BASE', signature, message, key)).toBe(true);
      key.set(other.publicKey);
      expect(await p.dsaVerifyAsync('BASE', signature, message, key)).toBe(false);
      key.set(keys.publicKey);
      expect(await p.dsaVerifyAsync('BASE', signature, message, key)).toBe(true);
    });
  });
});
