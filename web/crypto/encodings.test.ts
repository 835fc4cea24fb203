import { describe, expect, it } from 'vitest';
import { base64Decode, base64Encode, concatBytes, randomBytes, utf8Decode, utf8Encode } from './encodings';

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

describe('concatBytes', () => {
  const parts = [Uint8Array.of(1, 2), new Uint8Array(0), Uint8Array.of(3), Uint8Array.of(4, 5, 6).subarray(1)];

  it.each([
    ['measuring the parts itself', undefined],
    ['with their total length given', 5],
  ])('joins the parts in order, %s', (_, length) => {
    const joined = concatBytes(parts, length);
    expect(Array.from(joined)).toEqual([1, 2, 3, 5, 6]);
    expect(joined.buffer.byteLength).toBe(5);
  });

  it('gives an empty buffer for no parts', () => {
    expect(concatBytes([]).length).toBe(0);
  });
});
