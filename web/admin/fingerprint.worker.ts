// Computes fingerprints off the page's thread: each is 2,049 SHA-256 passes over a public key.
import { computeFingerprint, type FingerprintInput } from './fingerprintJob';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ id: number; input: FingerprintInput }>) => void) | null;
  postMessage: (message: { id: number; digits: string | null }) => void;
};

scope.onmessage = (event) => {
  const { id, input } = event.data;
  let digits: string | null;
  try {
    digits = computeFingerprint(input);
  } catch {
    digits = null;
  }
  scope.postMessage({ id, digits });
};
