import { describe, expect, it } from 'vitest';
import { base64BlobOf } from './base64Blob';

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 73 + 11) & 0xff);
const expected = (data: Uint8Array) => Buffer.from(data).toString('base64');

describe('base64BlobOf', () => {
  // Slices of 6 bytes: lengths at, around and between slice ends, where padding could go astray.
  it.each([0, 1, 2, 3, 5, 6, 7, 11, 12, 13, 20])('joins the slices of %i bytes into their base64', async (n) => {
    expect(await base64BlobOf(bytes(n), 6).text()).toBe(expected(bytes(n)));
  });

  it.each([0, 4, -3])('refuses a slice of %i bytes, which would pad inside the text', (size) => {
    expect(() => base64BlobOf(bytes(10), size)).toThrow('multiple of 3');
  });
});
