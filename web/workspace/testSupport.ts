// Message records as other devices write them, for the tests of this folder.
import type { Message } from '../app/api';
import { groupMessageKey, sealGroupMessage } from '../crypto/groupEnvelope';
import { generateDeviceKeys, type DeviceKeyPairs } from '../crypto/identity';
import {
  aeadSeal,
  base64Encode,
  deriveLabeledKey,
  dsaSign,
  kemEncapsulate,
  messageAad,
  randomBytes,
  utf8Encode,
  type SecurityProfile,
} from '../crypto/primitives';
import type { RecipientEnvelope } from '../crypto/recipientEnvelope';
import { signedEnvelopeBytes } from '../crypto/signedBytes';

export interface Sender {
  userId: string;
  deviceId: string;
  profile: SecurityProfile;
  keys: DeviceKeyPairs;
}

const keyCache = new Map<string, DeviceKeyPairs>();

/** A sending device; keys are made once per name, so tests stay quick. */
export function makeSender(userId: string, deviceId: string, keyName = deviceId, profile: SecurityProfile = 'BASE'): Sender {
  let keys = keyCache.get(`${profile}:${keyName}`);
  if (!keys) keyCache.set(`${profile}:${keyName}`, (keys = generateDeviceKeys(profile)));
  return { userId, deviceId, profile, keys };
}

export const record = (id: string, fields: Partial<Message>): Message => ({
  id,
  channel_id: 'c1',
  sender_id: 'u-other',
  epoch: 1,
  counter: 0,
  envelope: null,
  state: 'active',
  created_at: '2026-03-01T09:30:00Z',
  ...fields,
});

/** A group message as a sending device writes it; `recordCounter` lets the record disagree with it. */
export function groupMessage(
  sender: Sender,
  options: { id: string; text: string; secret: Uint8Array; channelId?: string; epoch?: number; counter?: number; recordCounter?: number },
): Message {
  const channelId = options.channelId ?? 'c1';
  const epoch = options.epoch ?? 1;
  const counter = options.counter ?? 0;
  const envelope = sealGroupMessage({
    profile: sender.profile,
    plaintext: options.text,
    channelId,
    senderUserId: sender.userId,
    senderDeviceId: sender.deviceId,
    senderSigSecret: sender.keys.sigSecretKey,
    senderSigPublic: sender.keys.sigPublicKey,
    epoch,
    counter,
    messageKey: groupMessageKey(options.secret, channelId, epoch, sender.deviceId, counter),
  });
  return record(options.id, {
    channel_id: channelId,
    sender_id: sender.userId,
    epoch,
    counter: options.recordCounter ?? counter,
    envelope: envelope as unknown as Message['envelope'],
  });
}

/** A message whose content key is wrapped for each listed device, as other writers make them. */
export function recipientMessage(
  sender: Sender,
  options: { id: string; text: string; recipients: { deviceId: string; kemPublicKey: Uint8Array }[]; counter?: number; sealedCounter?: number },
): Message {
  const counter = options.counter ?? 0;
  const aad = utf8Encode(messageAad('c1', sender.userId, 1, options.sealedCounter ?? counter));
  const contentKey = randomBytes(32);
  const nonce = randomBytes(12);
  const unsigned = {
    v: 1,
    profile: sender.profile,
    alg: { kem: 'ML-KEM', sig: 'ML-DSA', aead: 'AES-256-GCM', kdf: 'HKDF-SHA256' },
    sender: { user_id: sender.userId, device_id: sender.deviceId },
    aad_b64: base64Encode(aad),
    content: { nonce_b64: base64Encode(nonce), ct_b64: base64Encode(aeadSeal(contentKey, nonce, aad, utf8Encode(options.text))) },
    recipients: options.recipients.map(({ deviceId, kemPublicKey }) => {
      const { cipherText, sharedSecret } = kemEncapsulate(sender.profile, kemPublicKey);
      const wrapNonce = randomBytes(12);
      const wrapKey = deriveLabeledKey(sharedSecret, 'velmio/v1/key-wrap', deviceId);
      return {
        device_id: deviceId,
        kem_ct_b64: base64Encode(cipherText),
        wrap_nonce_b64: base64Encode(wrapNonce),
        wrapped_cek_b64: base64Encode(aeadSeal(wrapKey, wrapNonce, aad, contentKey)),
      };
    }),
    sender_sig_pub_b64: base64Encode(sender.keys.sigPublicKey),
  } as Omit<RecipientEnvelope, 'sig_b64'>;
  const signature = dsaSign(sender.profile, signedEnvelopeBytes(unsigned as RecipientEnvelope), sender.keys.sigSecretKey);
  const envelope = { ...unsigned, sig_b64: base64Encode(signature) };
  return record(options.id, {
    sender_id: sender.userId,
    counter,
    envelope: envelope as unknown as Message['envelope'],
  });
}

/** A plain message carrying base64 text as it stands. */
export const plainMessage = (id: string, sealed: unknown): Message =>
  record(id, { envelope: { sealed_b64: sealed } as Message['envelope'] });

export const textB64 = (text: string) => base64Encode(utf8Encode(text));
