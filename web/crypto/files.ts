// File encryption: 64 KiB chunks sealed under a random per-file key, the name sealed under the same
// key, and the key wrapped under a key derived from the channel's epoch secret. The many chunk
// seals go through Web Crypto a batch at a time, written straight into their place in the output;
// the few small seals stay on the sync path.
import { base64Decode, base64Encode, hexEncode, randomBytes, utf8Decode, utf8Encode, type Bytes } from './encodings';
import { deriveLabeledKey } from './kdf';
import { aeadOpen, aeadSeal } from './aead';
import type { FileEnvelope } from '../wire/records';
import { yieldTask } from '../platform/schedule';

const FILE_CHUNK_SIZE = 65536;
// 4 bytes of length, 12 of nonce, 16 of tag.
const FRAME_OVERHEAD = 32;
const FULL_FRAME = FILE_CHUNK_SIZE + FRAME_OVERHEAD;
// Chunks handed to Web Crypto together: enough to keep an engine that seals on other threads
// busy, few enough (2 MiB) that a batch is a short task where it seals on this one.
const CHUNKS_PER_BATCH = 32;

export type { FileEnvelope };

export interface EncryptedFile {
  envelope: FileEnvelope;
  /** The chunk frames, one after another. */
  ciphertext: Bytes;
}

export interface DecryptedFile {
  filename: string;
  data: Bytes;
}

const chunkAad = (refHex: string, index: number) => utf8Encode(`velmio/file-chunk|${refHex}|${index}`);
const nameAad = (refHex: string) => utf8Encode(`velmio/file-name|${refHex}`);
const wrapAad = (refHex: string) => utf8Encode(`velmio/file-wrap|${refHex}`);
const fileWrapKey = (epochSecret: Uint8Array, refHex: string) =>
  deriveLabeledKey(epochSecret, 'velmio/v1/file-key-wrap', refHex);

const importAesKey = (raw: Uint8Array, usage: KeyUsage) =>
  crypto.subtle.importKey('raw', raw as Bytes, { name: 'AES-GCM' }, false, [usage]);

// Runs batch(first, end) over the chunks [first, end) in order, CHUNKS_PER_BATCH at a time, the
// event loop getting a turn between batches; the first failure stops further batches.
async function forEachBatch(count: number, batch: (first: number, end: number) => Promise<void>): Promise<void> {
  for (let first = 0; first < count; first += CHUNKS_PER_BATCH) {
    // Web Crypto may answer within the same task (Chromium does for AES-GCM): without a turn
    // between batches a large file would be one long task that blocks the page, and the garbage
    // collector would get no turn to free the chunks' result buffers meanwhile.
    if (first > 0) await yieldTask();
    await batch(first, Math.min(count, first + CHUNKS_PER_BATCH));
  }
}

export async function encryptFile(epochSecret: Uint8Array, filename: string, data: Uint8Array): Promise<EncryptedFile> {
  const chunkCount = Math.ceil(data.length / FILE_CHUNK_SIZE);
  const ciphertext = new Uint8Array(data.length + FRAME_OVERHEAD * chunkCount);
  const envelope = await sealFile(
    epochSecret,
    filename,
    data,
    (start, length) => ciphertext.subarray(start, start + length),
    () => {},
  );
  return { envelope, ciphertext };
}

/**
 * Seals a file exactly as encryptFile does, but hands its framed ciphertext to `onFrames` a batch
 * at a time, in order, rather than keeping it whole: each batch is a whole number of frames, every
 * batch but the last a multiple of 3 bytes long (a full frame is), so their base64 texts join into
 * the whole's. The batch's buffer is reused for the next batch once `onFrames` returns.
 */
export async function encryptFileInBatches(
  epochSecret: Uint8Array,
  filename: string,
  data: Uint8Array,
  onFrames: (frames: Uint8Array) => void,
): Promise<FileEnvelope> {
  const framed = data.length + FRAME_OVERHEAD * Math.ceil(data.length / FILE_CHUNK_SIZE);
  const batch = new Uint8Array(Math.min(CHUNKS_PER_BATCH * FULL_FRAME, framed));
  return sealFile(epochSecret, filename, data, (_start, length) => batch.subarray(0, length), onFrames);
}

// The one sealing of a file: `frameArea` gives where a batch of frames (at `start` in the framed
// ciphertext, `length` bytes) is written, `onFrames` receives it once written.
async function sealFile(
  epochSecret: Uint8Array,
  filename: string,
  data: Uint8Array,
  frameArea: (start: number, length: number) => Uint8Array,
  onFrames: (frames: Uint8Array) => void,
): Promise<FileEnvelope> {
  // Every random value is drawn up front, in the order the format fixes.
  const fileKey = randomBytes(32);
  const ref = randomBytes(16);
  const refHex = hexEncode(ref);
  const chunkCount = Math.ceil(data.length / FILE_CHUNK_SIZE);
  const chunkNonces = Array.from({ length: chunkCount }, () => randomBytes(12));
  const nameNonce = randomBytes(12);
  const wrapNonce = randomBytes(12);

  const sealedName = aeadSeal(fileKey, nameNonce, nameAad(refHex), utf8Encode(filename));
  const wrappedKey = aeadSeal(fileWrapKey(epochSecret, refHex), wrapNonce, wrapAad(refHex), fileKey);

  const key = await importAesKey(fileKey, 'encrypt');
  await forEachBatch(chunkCount, async (first, end) => {
    const start = first * FULL_FRAME;
    const length =
      Math.min(data.length, end * FILE_CHUNK_SIZE) - first * FILE_CHUNK_SIZE + FRAME_OVERHEAD * (end - first);
    const area = frameArea(start, length);
    const frames = new DataView(area.buffer, area.byteOffset, area.byteLength);
    await Promise.all(
      Array.from({ length: end - first }, async (_, k) => {
        const i = first + k;
        const chunk = data.subarray(i * FILE_CHUNK_SIZE, (i + 1) * FILE_CHUNK_SIZE);
        const sealed = await crypto.subtle.encrypt(
          { name: 'AES-GCM', iv: chunkNonces[i], additionalData: chunkAad(refHex, i) },
          key,
          chunk as Bytes,
        );
        const at = k * FULL_FRAME;
        frames.setUint32(at, 12 + sealed.byteLength);
        area.set(chunkNonces[i]!, at + 4);
        area.set(new Uint8Array(sealed), at + 16);
      }),
    );
    onFrames(area);
  });

  return {
    v: 1,
    aead: 'AES-256-GCM',
    file_ref_b64: base64Encode(ref),
    size: data.length,
    enc_filename: { nonce_b64: base64Encode(nameNonce), ct_b64: base64Encode(sealedName) },
    wrapped_key: { nonce_b64: base64Encode(wrapNonce), ct_b64: base64Encode(wrappedKey) },
  };
}

interface Frame {
  nonce: Uint8Array;
  sealed: Uint8Array;
  /** Where the chunk's plaintext begins in the file. */
  offset: number;
}

function splitFrames(ciphertext: Uint8Array): { frames: Frame[]; size: number } {
  const view = new DataView(ciphertext.buffer, ciphertext.byteOffset, ciphertext.byteLength);
  const frames: Frame[] = [];
  let size = 0;
  let p = 0;
  while (p < ciphertext.length) {
    if (ciphertext.length - p < 4) throw new Error('file ciphertext ends inside a frame header');
    const length = view.getUint32(p);
    if (length < 28) throw new Error('file frame is shorter than its nonce and tag');
    if (length > ciphertext.length - p - 4) throw new Error('file frame runs past the end of the ciphertext');
    frames.push({
      nonce: ciphertext.subarray(p + 4, p + 16),
      sealed: ciphertext.subarray(p + 16, p + 4 + length),
      offset: size,
    });
    size += length - 28;
    p += 4 + length;
  }
  return { frames, size };
}

/**
 * Opens a file sealed by encryptFile with the epoch secret that sealed it. Fails on any damage, and
 * when the chunks present do not add up to the envelope's size (trailing frames dropped).
 */
export async function decryptFile(
  epochSecret: Uint8Array,
  envelope: FileEnvelope,
  ciphertext: Uint8Array,
): Promise<DecryptedFile> {
  const refHex = hexEncode(base64Decode(envelope.file_ref_b64));
  const wrapped = envelope.wrapped_key;
  const fileKey = aeadOpen(
    fileWrapKey(epochSecret, refHex),
    base64Decode(wrapped.nonce_b64),
    wrapAad(refHex),
    base64Decode(wrapped.ct_b64),
  );
  const name = envelope.enc_filename;
  const filename = utf8Decode(
    aeadOpen(fileKey, base64Decode(name.nonce_b64), nameAad(refHex), base64Decode(name.ct_b64)),
  );

  const { frames, size } = splitFrames(ciphertext);
  if (size !== envelope.size) {
    throw new Error(`file is incomplete: its chunks hold ${size} bytes, the envelope names ${String(envelope.size)}`);
  }
  const data = new Uint8Array(size);
  const key = await importAesKey(fileKey, 'decrypt');
  await forEachBatch(frames.length, (first, end) =>
    Promise.all(
      frames.slice(first, end).map(async ({ nonce, sealed, offset }, k) => {
        const plain = await crypto.subtle.decrypt(
          { name: 'AES-GCM', iv: nonce as Bytes, additionalData: chunkAad(refHex, first + k) },
          key,
          sealed as Bytes,
        );
        data.set(new Uint8Array(plain), offset);
      }),
    ).then(() => {}),
  );
  return { filename, data };
}
