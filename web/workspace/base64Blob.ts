// Base64 text as a Blob of slices: a large file's text as one string would stall the thread that
// builds it and hold the whole text at once.

import { base64Encode } from '../crypto/encodings';

// A multiple of 3, so the slices' texts join into the text of the whole.
const SLICE_BYTES = 3 * 1024 * 1024;

/** The base64 of the bytes as a Blob, encoded slice by slice. */
export function base64BlobOf(bytes: Uint8Array, sliceBytes = SLICE_BYTES): Blob {
  if (sliceBytes <= 0 || sliceBytes % 3 !== 0) throw new Error('base64 slices must be a multiple of 3 bytes');
  const parts: Blob[] = [];
  for (let i = 0; i < bytes.length; i += sliceBytes) {
    // Each slice's text goes into a Blob at once, so only one slice's string lives at a time.
    parts.push(new Blob([base64Encode(bytes.subarray(i, i + sliceBytes))]));
  }
  return new Blob(parts);
}
