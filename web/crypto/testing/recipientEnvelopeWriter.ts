// A writer of recipient envelopes, for tests only: the client opens these envelopes but never
// writes one. Built the way other devices build them: a random content key sealing the text, wrapped
// for each listed device under a key derived from an ML-KEM encapsulation, the whole signed.
import type { DeviceKeyPairs } from '../identity';
import { base64Encode, randomBytes, utf8Encode, type Identifier } from '../encodings';
import { deriveLabeledKey } from '../kdf';
import { aeadSeal } from '../aead';
import { dsaSign, kemEncapsulate, type SecurityProfile } from '../postQuantum';
import type { RecipientEnvelope } from '../recipientEnvelope';
import { signedEnvelopeBytes } from '../signedBytes';

export interface RecipientEnvelopeOptions {
  profile: SecurityProfile;
  text: string;
  /** The associated-data text, usually `messageAad` of the message record. */
  aad: string;
  recipients: { deviceId: Identifier; kemPublicKey: Uint8Array }[];
  signer: Pick<DeviceKeyPairs, 'sigPublicKey' | 'sigSecretKey'>;
  sender?: { user_id: Identifier; device_id: Identifier };
}

/** Signs an envelope as it stands (members outside the signed order are left out of the signature). */
export function signRecipientEnvelope(
  envelope: RecipientEnvelope,
  signer: RecipientEnvelopeOptions['signer'],
): RecipientEnvelope {
  const signature = dsaSign(envelope.profile, signedEnvelopeBytes(envelope), signer.sigSecretKey);
  return { ...envelope, sig_b64: base64Encode(signature) };
}

export function writeRecipientEnvelope(options: RecipientEnvelopeOptions): RecipientEnvelope {
  const aad = utf8Encode(options.aad);
  const contentKey = randomBytes(32);
  const nonce = randomBytes(12);
  const envelope: Omit<RecipientEnvelope, 'sig_b64'> = {
    v: 1,
    profile: options.profile,
    alg: { kem: 'ML-KEM', sig: 'ML-DSA', aead: 'AES-256-GCM', kdf: 'HKDF-SHA256' },
    sender: options.sender ?? { user_id: 'u1', device_id: 'd1' },
    aad_b64: base64Encode(aad),
    content: {
      nonce_b64: base64Encode(nonce),
      ct_b64: base64Encode(aeadSeal(contentKey, nonce, aad, utf8Encode(options.text))),
    },
    recipients: options.recipients.map(({ deviceId, kemPublicKey }) => {
      const { cipherText, sharedSecret } = kemEncapsulate(options.profile, kemPublicKey);
      const wrapNonce = randomBytes(12);
      const wrapKey = deriveLabeledKey(sharedSecret, 'velmio/v1/key-wrap', `${deviceId}`);
      return {
        device_id: deviceId,
        kem_ct_b64: base64Encode(cipherText),
        wrap_nonce_b64: base64Encode(wrapNonce),
        wrapped_cek_b64: base64Encode(aeadSeal(wrapKey, wrapNonce, aad, contentKey)),
      };
    }),
    sender_sig_pub_b64: base64Encode(options.signer.sigPublicKey),
  };
  return signRecipientEnvelope(envelope as RecipientEnvelope, options.signer);
}
