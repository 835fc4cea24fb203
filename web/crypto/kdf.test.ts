import { describe, expect, it } from 'vitest';
import { hexEncode, utf8Decode, utf8Encode } from './encodings';
import { deriveLabeledKey, hkdfSha256, hmacSha256, labelInfo } from './kdf';

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
const range = (from: number, to: number) => Uint8Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('HKDF-SHA-256', () => {
  // RFC 5869, appendix A, test cases 1 to 3.
  it.each([
    {
      name: 'case 1',
      ikm: hex('0b'.repeat(22)),
      salt: hex('000102030405060708090a0b0c'),
      info: hex('f0f1f2f3f4f5f6f7f8f9'),
      okm: '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865',
    },
    {
      name: 'case 2 (long inputs)',
      ikm: range(0x00, 0x4f),
      salt: range(0x60, 0xaf),
      info: range(0xb0, 0xff),
      okm: 'b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87',
    },
    {
      name: 'case 3 (no salt, no info)',
      ikm: hex('0b'.repeat(22)),
      salt: new Uint8Array(0),
      info: new Uint8Array(0),
      okm: '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8',
    },
  ])('RFC 5869 $name', ({ ikm, salt, info, okm }) => {
    expect(hexEncode(hkdfSha256(ikm, salt, info, okm.length / 2))).toBe(okm);
  });

  it('extracts with the empty salt as RFC 5869 case 3 does', () => {
    expect(hexEncode(hmacSha256(new Uint8Array(0), hex('0b'.repeat(22))))).toBe(
      '19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04',
    );
  });

  // Web Crypto's HKDF is an independent implementation of the same construction.
  it.each([
    { label: 'velmio/v1/media-key', context: 'c1|7', ikm: range(1, 32) },
    { label: 'velmio/v1/group-chain-next', context: '', ikm: range(100, 131) },
    { label: 'velmio/v1/ключ', context: 'канал|3|устройство', ikm: range(7, 70) },
    { label: 'velmio/v1/key-wrap', context: 'd'.repeat(300), ikm: new Uint8Array(0) },
  ])(
    'deriveLabeledKey($label, "$context") is HKDF with an empty salt and the label info',
    async ({ label, context, ikm }) => {
      const base = await crypto.subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
      const expected = await crypto.subtle.deriveBits(
        { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: labelInfo(label, context) },
        base,
        256,
      );
      expect(deriveLabeledKey(ikm, label, context)).toEqual(new Uint8Array(expected));
    },
  );

  it('lays out the info as label, one zero byte, context, in UTF-8', () => {
    const info = labelInfo('velmio/v1/media-key', 'c1|7');
    expect(info.length).toBe(24);
    expect(utf8Decode(info)).toBe('velmio/v1/media-key\0c1|7');
    expect(labelInfo('velmio/v1/group-chain-next', '')).toEqual(utf8Encode('velmio/v1/group-chain-next\0'));
    expect(labelInfo('é', 'ü')).toEqual(Uint8Array.of(0xc3, 0xa9, 0, 0xc3, 0xbc));
  });
});
