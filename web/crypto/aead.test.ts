import { describe, expect, it } from 'vitest';
import { hexEncode, utf8Encode } from './encodings';
import { aeadOpen, aeadSeal, messageAad } from './aead';

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
const range = (from: number, to: number) => Uint8Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('AES-256-GCM', () => {
  // The AES-256 cases 13, 14 and 16 of the GCM submission, as used by NIST's validation.
  it.each([
    {
      name: 'case 13 (empty)',
      key: '00'.repeat(32),
      iv: '00'.repeat(12),
      aad: '',
      pt: '',
      ct: '',
      tag: '530f8afbc74536b9a963b4f1c4cb738b',
    },
    {
      name: 'case 14',
      key: '00'.repeat(32),
      iv: '00'.repeat(12),
      aad: '',
      pt: '00'.repeat(16),
      ct: 'cea7403d4d606b6e074ec5d3baf39d18',
      tag: 'd0d1c8a799996bf0265b98b5d48ab919',
    },
    {
      name: 'case 16 (with associated data)',
      key: 'feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308',
      iv: 'cafebabefacedbaddecaf888',
      aad: 'feedfacedeadbeeffeedfacedeadbeefabaddad2',
      pt: 'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39',
      ct: '522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662',
      tag: '76fc6ece0f4e1768cddf8853bb2d551b',
    },
  ])('$name', ({ key, iv, aad, pt, ct, tag }) => {
    const sealed = aeadSeal(hex(key), hex(iv), hex(aad), hex(pt));
    expect(hexEncode(sealed)).toBe(ct + tag);
    expect(hexEncode(aeadOpen(hex(key), hex(iv), hex(aad), sealed))).toBe(pt);
  });

  const key = range(1, 32);
  const nonce = range(1, 12);
  const aad = utf8Encode('velmio/v1|ch:c1');
  const sealed = aeadSeal(key, nonce, aad, utf8Encode('hello'));

  it.each([
    ['another key', () => aeadOpen(range(2, 33), nonce, aad, sealed)],
    ['another nonce', () => aeadOpen(key, range(2, 13), aad, sealed)],
    ['other associated data', () => aeadOpen(key, nonce, utf8Encode('velmio/v1|ch:c2'), sealed)],
    [
      'an altered byte',
      () =>
        aeadOpen(
          key,
          nonce,
          aad,
          sealed.map((b, i) => (i === 0 ? b ^ 1 : b)),
        ),
    ],
    ['input shorter than a tag', () => aeadOpen(key, nonce, aad, sealed.subarray(0, 15))],
    ['a key that is not 32 bytes', () => aeadOpen(range(1, 16), nonce, aad, sealed)],
  ])('refuses to open with %s', (_, open) => {
    expect(open).toThrow();
  });

  it('seals an empty plaintext to the tag alone', () => {
    const tagOnly = aeadSeal(key, nonce, new Uint8Array(0), new Uint8Array(0));
    expect(tagOnly.length).toBe(16);
    expect(aeadOpen(key, nonce, new Uint8Array(0), tagOnly).length).toBe(0);
  });
});

describe('messageAad', () => {
  it('names channel, sending user, epoch and counter', () => {
    expect(messageAad('c7', 'u3', 2, 15)).toBe('velmio/v1|ch:c7|snd:u3|ep:2|ctr:15');
  });
});
