// A chosen file made ready for its upload: read, encrypted and its ciphertext encoded to base64,
// all in a worker of its own where the platform has workers, so a large file neither stalls the
// page nor leaves its copies in the page's memory: the worker ends with the upload's preparation.
import type { EpochSecret } from '../crypto/epochs';
import { encryptFileInBatches, type FileEnvelope } from '../crypto/files';
import { uploadBody, type UploadBody } from '../wire/uploadBody';
import { base64BlobOf } from './base64Blob';

export interface SealedUpload {
  envelope: FileEnvelope;
  /** The request's body: the envelope and the base64 of the chunk-framed ciphertext. */
  body: UploadBody;
}

export type UploadRequest = { secret: EpochSecret; file: File };
export type UploadReply = { sealed: SealedUpload } | { error: string };

/**
 * Reads, encrypts and encodes the file on the thread that calls it. The ciphertext is never held
 * whole: each batch of frames goes into the base64 Blob as soon as it is sealed.
 */
export async function sealUploadHere(secret: EpochSecret, file: File): Promise<SealedUpload> {
  const parts: Blob[] = [];
  const data = new Uint8Array(await file.arrayBuffer());
  const envelope = await encryptFileInBatches(secret, file.name, data, (frames) => parts.push(base64BlobOf(frames)));
  return { envelope, body: uploadBody(envelope, parts) };
}

export async function sealUpload(secret: EpochSecret, file: File): Promise<SealedUpload> {
  if (typeof Worker === 'undefined') return sealUploadHere(secret, file);
  const worker = new Worker(new URL('./fileUpload.worker.ts', import.meta.url), {
    type: 'module',
    name: 'velmio-upload',
  });
  try {
    return await new Promise<SealedUpload>((resolve, reject) => {
      worker.onmessage = ({ data }: MessageEvent<UploadReply>) =>
        'sealed' in data ? resolve(data.sealed) : reject(new Error(data.error));
      worker.onerror = worker.onmessageerror = () => reject(new Error('the upload worker failed'));
      worker.postMessage({ secret, file } satisfies UploadRequest);
    });
  } finally {
    worker.terminate();
  }
}
