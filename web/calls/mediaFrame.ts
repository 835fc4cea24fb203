// Call media protection: one key per channel epoch, and encoded frames sealed with AES-256-GCM
// under a nonce made of the frame's own 64-bit counter, which travels in front of the ciphertext.
//
// The frames go through the platform's Web Crypto rather than the script AES-GCM of the other
// seals: every frame of a call passes here on the page's thread, and in the browser the platform
// seals a video frame several times faster, on its own thread (see `npm run bench`).
import { bytesEqual, type Bytes, type Identifier } from '../crypto/encodings';
import { deriveLabeledKey } from '../crypto/kdf';

export const MEDIA_KEY_LABEL = 'velmio/v1/media-key';
/** A sealed frame is this much longer than the frame it carries: the counter and the GCM tag. */
export const MEDIA_FRAME_OVERHEAD = 24;
export const MEDIA_COUNTER_MAX = 2n ** 64n - 1n;

const HEADER_BYTES = 8;

/** The media key of one channel epoch: both parties, both directions and every call of it share it. */
export function deriveMediaKey(epochSecret: Uint8Array, channelId: Identifier, epoch: number): Bytes {
  return deriveLabeledKey(epochSecret, MEDIA_KEY_LABEL, `${channelId}|${epoch}`);
}

// The platform key of each media key, made once; the bytes are compared on every use, so a
// caller that changed them gets a key made from what they hold now.
const platformKeys = new WeakMap<Uint8Array, { bytes: Bytes; key: Promise<CryptoKey> }>();

function platformKey(key: Uint8Array): Promise<CryptoKey> {
  if (key.length !== 32) throw new Error(`media key must be 32 bytes, got ${key.length}`);
  let entry = platformKeys.get(key);
  if (entry === undefined || !bytesEqual(entry.bytes, key)) {
    const bytes = key.slice() as Bytes;
    entry = { bytes, key: crypto.subtle.importKey('raw', bytes, 'AES-GCM', false, ['encrypt', 'decrypt']) };
    platformKeys.set(key, entry);
  }
  return entry.key;
}

/** Four zero bytes, then the eight counter bytes as the frame carries them. */
function frameNonce(header: Uint8Array): Bytes {
  const nonce = new Uint8Array(12);
  nonce.set(header.subarray(0, HEADER_BYTES), 4);
  return nonce;
}

/** The counter, big-endian, followed by the AES-256-GCM ciphertext of the whole frame and its tag. */
export async function sealMediaFrame(key: Uint8Array, frame: Uint8Array, counter: bigint): Promise<Bytes> {
  if (typeof counter !== 'bigint' || counter < 0n || counter > MEDIA_COUNTER_MAX) {
    throw new RangeError(`media frame counter out of range: ${String(counter)}`);
  }
  const header = new Uint8Array(HEADER_BYTES);
  new DataView(header.buffer).setBigUint64(0, counter, false);
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: frameNonce(header) },
    await platformKey(key),
    frame as Bytes,
  );
  const out = new Uint8Array(HEADER_BYTES + sealed.byteLength);
  out.set(header);
  out.set(new Uint8Array(sealed), HEADER_BYTES);
  return out;
}

/** The frame a sealed frame carries; fails for anything shorter than 24 bytes or that does not verify. */
export async function openMediaFrame(key: Uint8Array, sealed: Uint8Array): Promise<Bytes> {
  if (sealed.length < MEDIA_FRAME_OVERHEAD) throw new Error('sealed media frame is too short');
  const opened = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: frameNonce(sealed) },
    await platformKey(key),
    sealed.subarray(HEADER_BYTES) as Bytes,
  );
  return new Uint8Array(opened);
}

/** The counter a sealed frame carries. */
export function mediaFrameCounter(sealed: Uint8Array): bigint {
  if (sealed.length < HEADER_BYTES) throw new Error('sealed media frame is too short');
  return new DataView(sealed.buffer, sealed.byteOffset, HEADER_BYTES).getBigUint64(0, false);
}

// A sealed frame's first byte, the counter's highest, arrives where the receiving side's video
// packetizer reads the VP8 frame tag, whose lowest bit means "not a key frame": with that bit set
// the receiver never takes a frame for a key frame and shows no picture. So bit 56 starts clear,
// and bit 55 too, so that no carry reaches it within 2^55 frames; the other 62 bits are random.
const START_MASK = MEDIA_COUNTER_MAX ^ (1n << 56n) ^ (1n << 55n);

/** A random place to start a session's counter: two sessions under one key never share a nonce. */
export function randomMediaCounter(): bigint {
  return crypto.getRandomValues(new BigUint64Array(1))[0]! & START_MASK;
}

/** The counter after `counter`, wrapping from 2^64 − 1 to 0. */
export function nextMediaCounter(counter: bigint): bigint {
  return counter === MEDIA_COUNTER_MAX ? 0n : counter + 1n;
}
