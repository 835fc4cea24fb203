import { describe, expect, it } from 'vitest';
import { hexEncode } from '../crypto/encodings';
import { deriveLabeledKey } from '../crypto/kdf';
import { aeadOpen } from '../crypto/aead';
import {
  MEDIA_COUNTER_MAX,
  deriveMediaKey,
  mediaFrameCounter,
  nextMediaCounter,
  openMediaFrame,
  randomMediaCounter,
  sealMediaFrame,
} from './mediaFrame';

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
const key = deriveMediaKey(new Uint8Array(32).fill(7), 'c1', 3);
const frame = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) & 0xff);

describe('media key', () => {
  it('is the labelled derivation of the epoch secret under channel and epoch', () => {
    const secret = new Uint8Array(32).fill(1);
    expect(deriveMediaKey(secret, 'c1', 3)).toEqual(deriveLabeledKey(secret, 'velmio/v1/media-key', 'c1|3'));
  });

  it.each([
    ['another channel', new Uint8Array(32).fill(1), 'c2', 3],
    ['another epoch', new Uint8Array(32).fill(1), 'c1', 4],
    ['another secret', new Uint8Array(32).fill(2), 'c1', 3],
  ])('differs for %s', (_name, secret, channel, epoch) => {
    const mine = deriveMediaKey(new Uint8Array(32).fill(1), 'c1', 3);
    expect(deriveMediaKey(new Uint8Array(32).fill(1), 'c1', 3)).toEqual(mine);
    expect(deriveMediaKey(secret, channel, epoch)).not.toEqual(mine);
  });
});

describe('sealed media frame', () => {
  it('is the NIST AES-256-GCM answer for a zero key and counter 0 (test case 13)', async () => {
    const sealed = await sealMediaFrame(new Uint8Array(32), new Uint8Array(0), 0n);
    expect(hexEncode(sealed)).toBe('0000000000000000' + '530f8afbc74536b9a963b4f1c4cb738b');
  });

  it.each([
    [0n, '0000000000000000'],
    [1n, '0000000000000001'],
    [258n, '0000000000000102'],
    [MEDIA_COUNTER_MAX, 'ffffffffffffffff'],
  ])('counter %s: header %s, nonce four zero bytes and the header', async (counter, header) => {
    const plain = frame(40);
    const sealed = await sealMediaFrame(key, plain, counter);
    expect(hexEncode(sealed.subarray(0, 8))).toBe(header);
    expect(mediaFrameCounter(sealed)).toBe(counter);
    // Opened apart from the frame code, under the nonce written out by hand.
    expect(aeadOpen(key, hex('00000000' + header), new Uint8Array(0), sealed.subarray(8))).toEqual(plain);
  });

  it.each([0, 1, 1200, 200 * 1024])('a %i-byte frame seals to n + 24 bytes and opens to itself', async (n) => {
    const plain = frame(n);
    const sealed = await sealMediaFrame(key, plain, 42n);
    expect(sealed.length).toBe(n + 24);
    // Compared as one block: element-wise equality of 200 KB takes seconds.
    expect(Buffer.from(await openMediaFrame(key, sealed)).equals(plain)).toBe(true);
  });

  it('does not open when any byte changed, the counter bytes included', async () => {
    const sealed = await sealMediaFrame(key, frame(5), 9n);
    for (let i = 0; i < sealed.length; i++) {
      const bad = sealed.slice();
      bad[i]! ^= 0x01;
      await expect(openMediaFrame(key, bad), `byte ${i}`).rejects.toThrow();
    }
  });

  it('does not open under another key', async () => {
    const sealed = await sealMediaFrame(key, frame(5), 9n);
    await expect(openMediaFrame(deriveMediaKey(new Uint8Array(32).fill(7), 'c1', 4), sealed)).rejects.toThrow();
  });

  it('never opens inputs of 0 to 23 bytes', async () => {
    const sealed = await sealMediaFrame(key, new Uint8Array(0), 0n);
    for (let n = 0; n < 24; n++) await expect(openMediaFrame(key, sealed.subarray(0, n)), `${n}`).rejects.toThrow();
  });

  it('opens frames out of order and twice: the receiver keeps no counter', async () => {
    const five = await sealMediaFrame(key, frame(10), 5n);
    const nine = await sealMediaFrame(key, frame(11), 9n);
    expect(await openMediaFrame(key, nine)).toEqual(frame(11));
    expect(await openMediaFrame(key, five)).toEqual(frame(10));
    expect(await openMediaFrame(key, five)).toEqual(frame(10));
  });

  it.each([-1n, MEDIA_COUNTER_MAX + 1n])('refuses the counter %s', async (counter) => {
    await expect(sealMediaFrame(key, frame(1), counter)).rejects.toThrow(RangeError);
  });

  it('refuses a key that is not 32 bytes', async () => {
    await expect(sealMediaFrame(new Uint8Array(16), frame(1), 0n)).rejects.toThrow(/32 bytes/);
  });

  it('follows a key whose bytes changed', async () => {
    const changing = key.slice();
    await sealMediaFrame(changing, frame(1), 0n);
    changing.set(deriveMediaKey(new Uint8Array(32), 'c9', 1));
    const sealed = await sealMediaFrame(changing, frame(3), 0n);
    expect(await openMediaFrame(deriveMediaKey(new Uint8Array(32), 'c9', 1), sealed)).toEqual(frame(3));
  });
});

describe('frame counter', () => {
  it('goes up by one and wraps from 2^64 − 1 to 0', () => {
    expect(nextMediaCounter(0n)).toBe(1n);
    expect(nextMediaCounter(257n)).toBe(258n);
    expect(nextMediaCounter(MEDIA_COUNTER_MAX)).toBe(0n);
  });

  it('starts at random values whose first byte is even, far from the carry into it', () => {
    const starts = Array.from({ length: 64 }, randomMediaCounter);
    expect(new Set(starts).size).toBe(64);
    for (const s of starts) expect((s >> 55n) & 3n).toBe(0n);
    // Every other bit takes both values.
    const ones = starts.reduce((acc, s) => acc | s, 0n);
    const zeros = starts.reduce((acc, s) => acc | (s ^ MEDIA_COUNTER_MAX), 0n);
    expect([ones, zeros]).toEqual([MEDIA_COUNTER_MAX ^ (3n << 55n), MEDIA_COUNTER_MAX]);
  });
});
