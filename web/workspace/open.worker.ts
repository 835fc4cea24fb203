// Opens batches of messages off the page's thread.
import { dsaSign, dsaVerifiedByPlatform, dsaVerify, dsaVerifyAsync, signatureForProfile } from '../crypto/postQuantum';
import { serveCalls } from '../platform/workerCall';
import { openJobAsync, type OpenJob } from './openJob';

// The first script signature checks of a fresh worker run unoptimised and cost many times more
// than later ones. A few throw-away rounds at start-up, while the page is still loading its
// history, make the first real messages as quick as the rest. Where the platform verifies
// signatures itself, one check is enough: it brings the platform's verification up.
async function warmUp(): Promise<void> {
  const { dsa } = signatureForProfile('STRONG');
  const keys = dsa.keygen(new Uint8Array(32));
  const message = new Uint8Array(64);
  const signature = dsaSign('STRONG', message, keys.secretKey);
  if (await dsaVerifiedByPlatform('STRONG', keys.publicKey)) {
    await dsaVerifyAsync('STRONG', signature, message, keys.publicKey);
    return;
  }
  for (let i = 0; i < 6; i++) dsaVerify('STRONG', signature, message, keys.publicKey);
}

serveCalls((jobs: OpenJob[]) => Promise.all(jobs.map(openJobAsync)));

void warmUp();
