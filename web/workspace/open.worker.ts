// Opens batches of messages off the page's thread.
import { dsaSign, dsaVerify, signatureForProfile } from '../crypto/primitives';
import { openJob, type OpenJob } from './openJob';

interface OpenRequest {
  id: number;
  jobs: OpenJob[];
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<OpenRequest>) => void) | null;
  postMessage: (message: unknown) => void;
};

// The first signature checks of a fresh worker run unoptimised and cost many times more than later
// ones. A few throw-away rounds at start-up, while the page is still loading its history, make the
// first real messages as quick as the rest.
function warmUp(): void {
  const { dsa } = signatureForProfile('STRONG');
  const keys = dsa.keygen(new Uint8Array(32));
  const message = new Uint8Array(64);
  const signature = dsaSign('STRONG', message, keys.secretKey);
  for (let i = 0; i < 6; i++) dsaVerify('STRONG', signature, message, keys.publicKey);
}

scope.onmessage = (event) => {
  const { id, jobs } = event.data;
  scope.postMessage({ id, texts: jobs.map(openJob) });
};

warmUp();
