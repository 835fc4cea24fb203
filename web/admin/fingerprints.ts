// Device fingerprints for safety numbers, kept while their inputs are unchanged and computed away
// from the page's thread. One fingerprint is 2,049 SHA-256 passes (about 10 ms of script work):
// computed on every redraw for every listed device, a busy channel would make each keystroke wait.
import { yieldTask } from '../platform/schedule';
import { WorkerPool } from '../platform/workerCall';
import { computeFingerprint, type FingerprintInput } from './fingerprintJob';

export type { FingerprintInput } from './fingerprintJob';

/** Computes one fingerprint; fails when the keys cannot be read. */
export type ComputeFingerprint = (input: FingerprintInput) => Promise<string>;

/** On this thread, one fingerprint per task, so the page keeps answering in between. */
export const computeInline: ComputeFingerprint = async (input) => {
  await yieldTask();
  return computeFingerprint(input);
};

/** In one worker; should the worker fail, what it held and everything after runs on this thread. */
export function computeInWorker(create: () => Worker): ComputeFingerprint {
  const pool = new WorkerPool<FingerprintInput, string>(create, { here: computeInline });
  return (input) => pool.call(input);
}

// The key texts of a device run to a few kilobytes: a thousand devices keep a few megabytes.
const KEPT = 1024;

// Each input's key is written once: a screen hands the same input objects to every redraw, and
// a key is kilobytes long.
const keys = new WeakMap<FingerprintInput, string>();
function keyOf(input: FingerprintInput): string {
  let key = keys.get(input);
  if (key === undefined) {
    const { kemPublicKeyB64: kem, sigPublicKeyB64: sig, userId } = input;
    keys.set(input, (key = `${kem.length}:${kem}|${sig.length}:${sig}|${userId}`));
  }
  return key;
}

/**
 * Fingerprints by their inputs. A screen reads what is known while it draws, asks for the rest,
 * and is told when more is known.
 */
export class FingerprintStore {
  // null: the inputs cannot give a fingerprint (a key that is not base64).
  private readonly known = new Map<string, string | null>();
  private readonly underWay = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(
    private readonly compute: ComputeFingerprint,
    private readonly kept = KEPT,
  ) {}

  /** The digits; null when they cannot be computed; undefined while not known yet. */
  get(input: FingerprintInput): string | null | undefined {
    const key = keyOf(input);
    const digits = this.known.get(key);
    if (digits !== undefined) {
      // Read last, dropped last.
      this.known.delete(key);
      this.known.set(key, digits);
    }
    return digits;
  }

  /** Starts computing those of `inputs` that are neither known nor under way, in the order given. */
  request(inputs: FingerprintInput[]): void {
    for (const input of inputs) {
      const key = keyOf(input);
      if (this.known.has(key) || this.underWay.has(key)) continue;
      this.underWay.add(key);
      this.compute(input).then(
        (digits) => this.settle(key, digits),
        () => this.settle(key, null),
      );
    }
  }

  /** A number that changes whenever more is known. */
  readonly getVersion = (): number => this.version;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private settle(key: string, digits: string | null): void {
    this.underWay.delete(key);
    this.known.set(key, digits);
    // The longest unread go first.
    for (const oldest of this.known.keys()) {
      if (this.known.size <= this.kept) break;
      this.known.delete(oldest);
    }
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }
}

let shared: FingerprintStore | undefined;

/** The page's one store, made on first use. */
export function sharedFingerprints(): FingerprintStore {
  if (!shared) {
    // Where no worker can be made, the fingerprints are computed on this thread.
    shared = new FingerprintStore(
      computeInWorker(
        () =>
          new Worker(new URL('./fingerprint.worker.ts', import.meta.url), {
            type: 'module',
            name: 'velmio-fingerprints',
          }),
      ),
    );
  }
  return shared;
}
