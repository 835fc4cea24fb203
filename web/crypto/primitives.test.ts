import { describe, expect, it } from 'vitest';
import { generateDeviceKeys } from './identity';
import {
  aeadOpen,
  aeadSeal,
  base64Decode,
  base64Encode,
  deriveLabeledKey,
  dsaSign,
  dsaVerify,
  hexEncode,
  hkdfSha256,
  hmacSha256,
  kemDecapsulate,
  kemEncapsulate,
  kemForProfile,
  labelInfo,
  messageAad,
  randomBytes,
  signatureForProfile,
  utf8Decode,
  utf8Encode,
  type SecurityProfile,
} from './primitives';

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

describe('base64', () => {
  it.each([
    [0, ''],
    [12, 16],
    [16, 24],
    [32, 44],
    [48, 64],
  ])('encodes %i bytes to %s characters', (n, expected) => {
    const text = base64Encode(randomBytes(n));
    expect(text.length).toBe(expected === '' ? 0 : expected);
    if (n === 32) expect(text.endsWith('=')).toBe(true);
  });

  it('encodes long input exactly as a single pass would', () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7) & 0xff);
    expect(base64Encode(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.from(base64Decode(base64Encode(bytes))).equals(bytes)).toBe(true);
  });

  it.each([
    ['', []],
    ['AQID', [1, 2, 3]],
    ['AQIDBA==', [1, 2, 3, 4]],
    ['AQIDBA', [1, 2, 3, 4]],
    ['AQIDBA=', null],
    ['AQIDBAU=', [1, 2, 3, 4, 5]],
    ['AQIDBAU', [1, 2, 3, 4, 5]],
    [' AQ\tID\nBA\r\n==\f', [1, 2, 3, 4]],
    ['AQ==', [1]],
    ['AR==', [1]], // leftover bits of the last character are ignored
    ['+/+/', [0xfb, 0xff, 0xbf]],
    ['-_-_', null], // URL-safe alphabet
    ['AQID=', null],
    ['A', null],
    ['AQIDB', null],
    ['AQ=D', null],
    ['AQIDBA===', null],
    ['AQ\u00a0ID', null], // only ASCII white space is ignored
    ['AQ\vID', null],
    ['AQ!D', null],
  ])('decodes %j forgivingly', (text, expected) => {
    if (expected === null) expect(() => base64Decode(text)).toThrow();
    else expect(Array.from(base64Decode(text))).toEqual(expected);
  });
});

describe('UTF-8', () => {
  it('decodes malformed bytes to U+FFFD, drops one leading byte-order mark, never normalises', () => {
    expect(utf8Decode(Uint8Array.of(0x61, 0xff, 0x62))).toBe('a\ufffdb');
    expect(utf8Decode(Uint8Array.of(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x61))).toBe('\ufeffa');
    expect(utf8Decode(utf8Encode('e\u0301 😀'))).toBe('e\u0301 😀');
  });
});

describe('messageAad', () => {
  it('names channel, sending user, epoch and counter', () => {
    expect(messageAad('c7', 'u3', 2, 15)).toBe('velmio/v1|ch:c7|snd:u3|ep:2|ctr:15');
  });
});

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
