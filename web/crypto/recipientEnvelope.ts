// Opening of envelopes whose content key is wrapped separately for each recipient device. The
// client only reads these; other writers produce them.
import { base64Decode, bytesEqual, utf8Decode, type Identifier } from './encodings';
import { deriveLabeledKey } from './kdf';
import { aeadOpen } from './aead';
import { dsaVerify, kemDecapsulate, type SecurityProfile } from './postQuantum';
import { recipientSignedBytes } from './signedBytes';

export interface RecipientEntry {
  device_id: Identifier;
  kem_ct_b64: string;
  wrap_nonce_b64: string;
  wrapped_cek_b64: string;
}

export interface RecipientEnvelope {
  v: number;
  profile: SecurityProfile;
  alg: { kem: string; sig: string; aead: string; kdf: string };
  sender: { user_id: Identifier; device_id: Identifier };
  aad_b64: string;
  content: { nonce_b64: string; ct_b64: string };
  recipients: RecipientEntry[];
  sender_sig_pub_b64: string;
  sig_b64: string;
}

export interface RecipientOpenInput {
  envelope: RecipientEnvelope;
  myDeviceId: Identifier;
  myKemSecret: Uint8Array;
  /** When given, the associated-data text the envelope must carry. */
  expectedAad?: string | null;
  /** The sender device's ML-DSA key as the server registered it. */
  trustedSigPub?: Uint8Array | null;
}

export type RecipientEnvelopeErrorMessage =
  | 'missing signature'
  | 'sender key does not match the registered device key'
  | 'signature verification failed'
  | 'AAD does not match expected message context'
  | 'not a recipient of this message';

export class RecipientEnvelopeError extends Error {
  constructor(message: RecipientEnvelopeErrorMessage) {
    super(message);
    this.name = 'RecipientEnvelopeError';
  }
}

const KEY_WRAP_LABEL = 'velmio/v1/key-wrap';

/** Verifies the envelope, then unwraps this device's content key and opens the text. */
export function openRecipientEnvelope(input: RecipientOpenInput): string {
  const env = input.envelope as Partial<RecipientEnvelope>;
  if (env.sig_b64 === undefined || env.sig_b64 === null || env.sig_b64 === '') {
    throw new RecipientEnvelopeError('missing signature');
  }
  const signature = base64Decode(env.sig_b64);
  const ownKey = base64Decode(env.sender_sig_pub_b64 as string);
  const trusted = input.trustedSigPub;
  if (trusted != null && !bytesEqual(trusted, ownKey)) {
    throw new RecipientEnvelopeError('sender key does not match the registered device key');
  }
  const profile = env.profile as SecurityProfile;
  if (!dsaVerify(profile, signature, recipientSignedBytes(env), trusted ?? ownKey)) {
    throw new RecipientEnvelopeError('signature verification failed');
  }
  const aad = base64Decode(env.aad_b64 as string);
  if (input.expectedAad != null && utf8Decode(aad) !== input.expectedAad) {
    throw new RecipientEnvelopeError('AAD does not match expected message context');
  }
  const entry = (env.recipients as RecipientEntry[]).find((e) => e.device_id === input.myDeviceId);
  if (!entry) throw new RecipientEnvelopeError('not a recipient of this message');
  const sharedSecret = kemDecapsulate(profile, base64Decode(entry.kem_ct_b64), input.myKemSecret);
  const wrapKey = deriveLabeledKey(sharedSecret, KEY_WRAP_LABEL, `${input.myDeviceId}`);
  const contentKey = aeadOpen(wrapKey, base64Decode(entry.wrap_nonce_b64), aad, base64Decode(entry.wrapped_cek_b64));
  const content = env.content as RecipientEnvelope['content'];
  return utf8Decode(aeadOpen(contentKey, base64Decode(content.nonce_b64), aad, base64Decode(content.ct_b64)));
}
