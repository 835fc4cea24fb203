// The page's half of the file benchmark (bench/browser/files.ts): bundled into a blank page, where
// it times the file crypto beside raw Web Crypto over the same chunks, and runs the operations whose
// memory the benchmark process reads from outside.
import { decryptFile, encryptFile, type EncryptedFile } from '../../crypto/files';
import { randomBytes } from '../../crypto/encodings';

const CHUNK = 65536;

type Bytes = Uint8Array<ArrayBuffer>;

interface PageState {
  data?: Bytes;
  file?: EncryptedFile;
  anchorSealed?: Bytes[];
  /** What an operation made, kept until the benchmark has read the memory peak. */
  kept?: unknown;
}

const state: PageState = {};
const secret = randomBytes(32);
let anchorKey: CryptoKey | undefined;
const anchorNonce = randomBytes(12);

/** A file of `size` random bytes, and its encryption, for the rounds that follow. */
export async function prepare(size: number): Promise<void> {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += CHUNK) crypto.getRandomValues(data.subarray(i, i + CHUNK));
  state.data = data;
  state.file = await encryptFile(secret, 'bench.bin', data);
  anchorKey ??= await crypto.subtle.importKey('raw', randomBytes(32), 'AES-GCM', false, ['encrypt', 'decrypt']);
  state.anchorSealed = (await anchorEncrypt(data)).map((b) => new Uint8Array(b));
  state.kept = undefined;
}

// The platform's ceiling: every 64 KiB chunk handed to Web Crypto at once, results left as they come.
function anchorEncrypt(data: Bytes): Promise<ArrayBuffer[]> {
  const count = Math.ceil(data.length / CHUNK);
  return Promise.all(
    Array.from({ length: count }, (_, i) =>
      crypto.subtle.encrypt(
        { name: 'AES-GCM', iv: anchorNonce },
        anchorKey!,
        data.subarray(i * CHUNK, (i + 1) * CHUNK),
      ),
    ),
  );
}

function anchorDecrypt(sealed: Bytes[]): Promise<ArrayBuffer[]> {
  return Promise.all(
    sealed.map((chunk) => crypto.subtle.decrypt({ name: 'AES-GCM', iv: anchorNonce }, anchorKey!, chunk)),
  );
}

export type Operation =
  | 'copy'
  | 'encryptFile'
  | 'decryptFile'
  | 'anchorEncrypt'
  | 'anchorDecrypt'
  | 'anchorEncryptInto'
  | 'anchorDecryptInto';

// The same, each result copied into one fresh output buffer as it comes: what keeping a file's
// result in one buffer costs the platform (new memory is slow to touch on some machines).
async function anchorInto(results: Promise<ArrayBuffer>[], outputLength: number, stride: number): Promise<Bytes> {
  const output = new Uint8Array(outputLength);
  await Promise.all(results.map(async (r, i) => output.set(new Uint8Array(await r), i * stride)));
  return output;
}

/** Runs one operation on the prepared file and keeps its result; answers its time in ms. */
export async function run(operation: Operation): Promise<number> {
  const { data, file, anchorSealed } = state;
  if (!data || !file || !anchorSealed) throw new Error('prepare() first');
  state.kept = undefined;
  const start = performance.now();
  switch (operation) {
    case 'copy':
      state.kept = data.slice();
      break;
    case 'encryptFile':
      state.kept = await encryptFile(secret, 'bench.bin', data);
      break;
    case 'decryptFile':
      state.kept = await decryptFile(secret, file.envelope, file.ciphertext);
      break;
    case 'anchorEncrypt':
      state.kept = await anchorEncrypt(data);
      break;
    case 'anchorDecrypt':
      state.kept = await anchorDecrypt(anchorSealed);
      break;
    case 'anchorEncryptInto': {
      const count = Math.ceil(data.length / CHUNK);
      const results = Array.from({ length: count }, (_, i) =>
        crypto.subtle.encrypt(
          { name: 'AES-GCM', iv: anchorNonce },
          anchorKey!,
          data.subarray(i * CHUNK, (i + 1) * CHUNK),
        ),
      );
      state.kept = await anchorInto(results, data.length + 16 * count, CHUNK + 16);
      break;
    }
    case 'anchorDecryptInto': {
      const results = anchorSealed.map((chunk) =>
        crypto.subtle.decrypt({ name: 'AES-GCM', iv: anchorNonce }, anchorKey!, chunk),
      );
      state.kept = await anchorInto(results, data.length, CHUNK);
      break;
    }
  }
  return performance.now() - start;
}

/** Drops the kept result, so a garbage collection can free it. */
export function release(): void {
  state.kept = undefined;
}

/** Drops everything, the prepared file too. */
export function reset(): void {
  state.data = undefined;
  state.file = undefined;
  state.anchorSealed = undefined;
  state.kept = undefined;
}
