import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { decryptFile, encryptFile, encryptFileInBatches, type EncryptedFile, type FileEnvelope } from './files';
import { base64Decode, randomBytes } from './encodings';

const secret = randomBytes(32);

function fileBytes(size: number): Uint8Array {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i++) data[i] = (i * 31 + 7) & 0xff;
  return data;
}

const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

// The L of every frame, read by walking the framed ciphertext.
function frameLengths(ciphertext: Uint8Array): number[] {
  const view = new DataView(ciphertext.buffer, ciphertext.byteOffset, ciphertext.byteLength);
  const lengths: number[] = [];
  for (let p = 0; p < ciphertext.length; p += 4 + lengths[lengths.length - 1]!) lengths.push(view.getUint32(p));
  return lengths;
}

function frames(ciphertext: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  let p = 0;
  for (const length of frameLengths(ciphertext)) {
    out.push(ciphertext.subarray(p, p + 4 + length));
    p += 4 + length;
  }
  return out;
}

const join = (parts: Uint8Array[]) => Uint8Array.from(Buffer.concat(parts));

afterEach(() => {
  vi.restoreAllMocks();
});

describe('encryptFile and decryptFile', () => {
  it.each([
    [0, [], 0],
    [65536, [65564], 65568],
    [65537, [65564, 29], 65569 + 32],
    [70000, [65564, 4492], 70064],
  ])('frames %i bytes as %j, %i bytes of ciphertext, and opens them again', async (size, lengths, total) => {
    const data = fileBytes(size);
    const { envelope, ciphertext } = await encryptFile(secret, 'report.pdf', data);
    expect(frameLengths(ciphertext)).toEqual(lengths);
    expect(ciphertext.length).toBe(total);
    expect(envelope).toMatchObject({ v: 1, aead: 'AES-256-GCM', size });
    expect(Object.keys(envelope)).toEqual(['v', 'aead', 'file_ref_b64', 'size', 'enc_filename', 'wrapped_key']);
    expect(base64Decode(envelope.file_ref_b64).length).toBe(16);
    expect(base64Decode(envelope.enc_filename.ct_b64).length).toBe('report.pdf'.length + 16);
    expect(base64Decode(envelope.wrapped_key.ct_b64).length).toBe(48);
    const opened = await decryptFile(secret, envelope, ciphertext);
    expect(opened.filename).toBe('report.pdf');
    expect(same(opened.data, data)).toBe(true);
  });

  it('draws the file key, the reference, one nonce per chunk, then the name and wrap nonces, in that order', async () => {
    const draws = vi.spyOn(crypto, 'getRandomValues');
    await encryptFile(secret, 'a', fileBytes(3 * 65536 + 1));
    expect(draws.mock.calls.map(([array]) => (array as Uint8Array).length)).toEqual([32, 16, 12, 12, 12, 12, 12, 12]);
  });

  it('gives a new reference, nonces, ciphertext and wrapped key on every encryption', async () => {
    const data = fileBytes(1000);
    const [a, b] = [await encryptFile(secret, 'a', data), await encryptFile(secret, 'a', data)];
    expect(a.envelope.file_ref_b64).not.toBe(b.envelope.file_ref_b64);
    expect(a.envelope.wrapped_key).not.toEqual(b.envelope.wrapped_key);
    expect(a.envelope.enc_filename).not.toEqual(b.envelope.enc_filename);
    expect(same(a.ciphertext.subarray(4, 16), b.ciphertext.subarray(4, 16))).toBe(false);
    expect(same(a.ciphertext, b.ciphertext)).toBe(false);
  });

  it('brings back a file name with non-ASCII characters unchanged', async () => {
    const name = 'Überblick – 報告 😀.txt';
    const { envelope, ciphertext } = await encryptFile(secret, name, fileBytes(10));
    expect((await decryptFile(secret, envelope, ciphertext)).filename).toBe(name);
  });

  describe('refuses damaged or foreign input', () => {
    const data = fileBytes(3 * 65536 + 500);
    let file: EncryptedFile;
    let foreign: EncryptedFile;
    beforeAll(async () => {
      file = await encryptFile(secret, 'f.bin', data);
      foreign = await encryptFile(secret, 'f.bin', data);
    });
    const parts = () => frames(file.ciphertext);

    it.each<[string, () => [Uint8Array, Uint8Array]]>([
      ['another epoch secret', () => [randomBytes(32), file.ciphertext]],
      [
        'two frames swapped',
        () => {
          const [a, b, ...rest] = parts();
          return [secret, join([b!, a!, ...rest])];
        },
      ],
      // Whole frames dropped at the end no longer add up to the envelope's size.
      ['the last frame dropped', () => [secret, join(parts().slice(0, -1))]],
      ['the last two frames dropped', () => [secret, join(parts().slice(0, -2))]],
      ['every frame dropped', () => [secret, new Uint8Array(0)]],
      ['one stray byte appended', () => [secret, join([file.ciphertext, Uint8Array.of(0)])]],
      ['three stray bytes appended', () => [secret, join([file.ciphertext, Uint8Array.of(0, 0, 0)])]],
      [
        'a frame of another file in place of its own',
        () => {
          const p = parts();
          return [secret, join([p[0]!, frames(foreign.ciphertext)[1]!, ...p.slice(2)])];
        },
      ],
      ['the last frame cut short', () => [secret, file.ciphertext.subarray(0, file.ciphertext.length - 1)]],
      [
        'an altered chunk byte',
        () => {
          const c = file.ciphertext.slice();
          c[70000]! ^= 1;
          return [secret, c];
        },
      ],
      [
        'a frame length below nonce and tag',
        () => {
          const c = file.ciphertext.slice();
          new DataView(c.buffer).setUint32(0, 27);
          return [secret, c];
        },
      ],
    ])('with %s', async (_, damage) => {
      const [key, ciphertext] = damage();
      await expect(decryptFile(key, file.envelope, ciphertext)).rejects.toThrow();
    });

    it.each<[string, () => Partial<FileEnvelope>]>([
      ['a size that does not match the chunks', () => ({ size: data.length - 1 })],
      ['no size', () => ({ size: undefined })],
      ['no wrapped key', () => ({ wrapped_key: undefined })],
      ['the sealed name of another file', () => ({ enc_filename: foreign.envelope.enc_filename })],
      ['a reference that is not base64', () => ({ file_ref_b64: '*' })],
    ])('with an envelope with %s', async (_, change) => {
      const envelope = { ...file.envelope, ...change() } as FileEnvelope;
      await expect(decryptFile(secret, envelope, file.ciphertext)).rejects.toThrow();
    });
  });

  it.each([0, 100, 64 * 65536, 70 * 65536 + 100])(
    'hands %i bytes out in batches of whole frames that join into a ciphertext decryptFile opens',
    async (size) => {
      const data = fileBytes(size);
      const batches: Uint8Array[] = [];
      const envelope = await encryptFileInBatches(secret, 'b.bin', data, (frames) => batches.push(frames.slice()));
      expect(batches.slice(0, -1).every((b) => b.length % 3 === 0 && b.length % 65568 === 0)).toBe(true);
      const ciphertext = join(batches);
      expect(frameLengths(ciphertext)).toHaveLength(Math.ceil(size / 65536));
      expect(same((await decryptFile(secret, envelope, ciphertext)).data, data)).toBe(true);
    },
  );

  it('opens an empty file to empty data with its name', async () => {
    const { envelope, ciphertext } = await encryptFile(secret, 'empty', new Uint8Array(0));
    expect(ciphertext.length).toBe(0);
    expect(await decryptFile(secret, envelope, ciphertext)).toEqual({ filename: 'empty', data: new Uint8Array(0) });
  });

  it('opens a ciphertext held in a view of a larger buffer', async () => {
    const data = fileBytes(70000);
    const { envelope, ciphertext } = await encryptFile(secret, 'v', data);
    const padded = new Uint8Array(ciphertext.length + 10);
    padded.set(ciphertext, 5);
    const opened = await decryptFile(secret, envelope, padded.subarray(5, 5 + ciphertext.length));
    expect(same(opened.data, data)).toBe(true);
  });
});
