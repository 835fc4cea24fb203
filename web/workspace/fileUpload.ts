// A chosen file made ready for its upload: read, encrypted and its ciphertext encoded to base64,
// all in a worker of its own where the platform has workers, so a large file neither stalls the
// page nor leaves its copies in the page's memory: the worker ends with the upload's preparation.
import type { EpochSecret } from '../crypto/epochs';
import { encryptFileInBatches, type FileEnvelope } from '../crypto/files';
import { WorkerPool } from '../platform/workerCall';
import { uploadBody, type UploadBody } from '../wire/uploadBody';
import { base64BlobOf } from './base64Blob';

export interface SealedUpload {
  envelope: FileEnvelope;
  /** The request's body: the envelope and the base64 of the chunk-framed ciphertext. */
  body: UploadBody;
}

export type UploadRequest = { secret: EpochSecret; file: File };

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
  // A worker for this upload alone, ended once it is prepared; where none can be made, here.
  const upload = new WorkerPool<UploadRequest, SealedUpload>(
    () => new Worker(new URL('./fileUpload.worker.ts', import.meta.url), { type: 'module', name: 'velmio-upload' }),
    { here: (request) => sealUploadHere(request.secret, request.file), lostError: 'the upload worker failed' },
  );
  try {
    return await upload.call({ secret, file });
  } finally {
    upload.terminate();
  }
}
