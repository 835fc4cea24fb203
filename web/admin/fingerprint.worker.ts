// Computes fingerprints off the page's thread: each is 2,049 SHA-256 passes over a public key.
import { serveCalls } from '../platform/workerCall';
import { computeFingerprint } from './fingerprintJob';

serveCalls(computeFingerprint);
