// The JSON text of a file upload, { envelope, ciphertext_b64 }, as a Blob: the base64 stays in the
// Blob parts it was written into instead of being copied into one string. Made where the upload
// is prepared (a worker), since wrapping a Blob of hundreds of megabytes in another one costs the
// thread that does it tens of milliseconds.
import type { FileEnvelope } from './records';

/** An upload's whole request body, written ahead by `uploadBody`. */
export interface UploadBody {
  json: Blob;
}

/** The same JSON text as JSON.stringify({ envelope, ciphertext_b64 }) gives (base64 needs no escaping). */
export const uploadBody = (envelope: FileEnvelope, ciphertextB64: Blob | Blob[]): UploadBody => ({
  json: new Blob(['{"envelope":', JSON.stringify(envelope), ',"ciphertext_b64":"', ...[ciphertextB64].flat(), '"}']),
});
