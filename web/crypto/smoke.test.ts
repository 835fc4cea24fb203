import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
it('loads', () => { expect(ml_kem768.keygen().publicKey.length).toBe(1184); });
