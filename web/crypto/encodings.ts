// Byte strings: their text encodings (base64, UTF-8, hex), joining and comparing them, and fresh
// random ones from the platform's source.

/** Server-issued identifiers keep the JSON type they arrived with. */
export type Identifier = string | number;

/** Bytes backed by a plain ArrayBuffer, as Web Crypto wants them. */
export type Bytes = Uint8Array<ArrayBuffer>;

const B64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64_VALUE = new Int16Array(128).fill(-1);
for (let i = 0; i < B64_ALPHABET.length; i++) B64_VALUE[B64_ALPHABET.charCodeAt(i)] = i;

// btoa and String.fromCharCode take their input as arguments; slices keep the count bounded.
const B64_SLICE = 32768;

// The platform's own encoder, where it has one, many times quicker than building the text here.
const hasNativeToBase64 = typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === 'function';

export function base64Encode(bytes: Uint8Array): string {
  if (hasNativeToBase64) return (bytes as Uint8Array & { toBase64: () => string }).toBase64();
  let binary = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

const isAsciiWhiteSpace = (c: number) => c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d || c === 0x20;

// The platform's own decoder, where it has one (Chromium, Safari), many times quicker than the loop
// below. Its strict mode accepts only canonical text (full padding, unused bits zero), which the
// forgiving rules decode to the same bytes; anything else is left to the loop.
const nativeFromBase64 = (
  Uint8Array as unknown as { fromBase64?: (text: string, options: { lastChunkHandling: 'strict' }) => Bytes }
).fromBase64;

/** Forgiving base64: ASCII white space ignored, padding optional, anything else outside the alphabet refused. */
export function base64Decode(text: string): Bytes {
  if (typeof text !== 'string') throw new TypeError('base64 input must be a string');
  if (nativeFromBase64 !== undefined) {
    try {
      return nativeFromBase64(text, { lastChunkHandling: 'strict' });
    } catch {
      // Not canonical: the forgiving rules decide.
    }
  }
  let s = text;
  for (let i = 0; i < s.length; i++) {
    if (isAsciiWhiteSpace(s.charCodeAt(i))) {
      s = s.replace(/[\t\n\f\r ]/g, '');
      break;
    }
  }
  if (s.length % 4 === 0) {
    if (s.endsWith('==')) s = s.slice(0, -2);
    else if (s.endsWith('=')) s = s.slice(0, -1);
  }
  if (s.length % 4 === 1) throw new Error('invalid base64: bad length');
  const out = new Uint8Array(Math.floor((s.length * 3) / 4));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const v = c < 128 ? B64_VALUE[c]! : -1;
    if (v < 0) throw new Error('invalid base64: unexpected character');
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

export function utf8Encode(text: string): Bytes {
  return encoder.encode(text) as Bytes;
}

/** Never fails: malformed sequences become U+FFFD and one leading byte-order mark is dropped. */
export function utf8Decode(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

export function randomBytes(n: number): Bytes {
  return crypto.getRandomValues(new Uint8Array(n));
}

/**
 * The parts one after another, in one new buffer. A caller that already knows their total length
 * passes it, and the parts are then not measured again.
 */
export function concatBytes(parts: readonly Uint8Array[], length?: number): Bytes {
  let total = length;
  if (total === undefined) {
    total = 0;
    for (const p of parts) total += p.length;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function hexEncode(bytes: Uint8Array): string {
  let s = '';
  for (const byte of bytes) s += (byte < 16 ? '0' : '') + byte.toString(16);
  return s;
}

/** Equal only when lengths and every byte agree; every byte up to the shorter length is visited. */
export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  let diff = a.length ^ b.length;
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) diff |= a[i]! ^ b[i]!;
  return diff === 0;
}
