// Message records as other devices write them, for the tests of this folder.
import type { Message } from '../../wire/records';
import { groupMessageKey, sealGroupMessage } from '../../crypto/groupEnvelope';
import { generateDeviceKeys, type DeviceKeyPairs } from '../../crypto/identity';
import { base64Encode, utf8Encode } from '../../crypto/encodings';
import { messageAad } from '../../crypto/aead';
import type { SecurityProfile } from '../../crypto/postQuantum';
import { writeRecipientEnvelope } from '../../crypto/testing/recipientEnvelopeWriter';

export interface Sender {
  userId: string;
  deviceId: string;
  profile: SecurityProfile;
  keys: DeviceKeyPairs;
}

const keyCache = new Map<string, DeviceKeyPairs>();

/** A sending device; keys are made once per name, so tests stay quick. */
export function makeSender(
  userId: string,
  deviceId: string,
  keyName = deviceId,
  profile: SecurityProfile = 'BASE',
): Sender {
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
  options: {
    id: string;
    text: string;
    secret: Uint8Array;
    channelId?: string;
    epoch?: number;
    counter?: number;
    recordCounter?: number;
  },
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
  options: {
    id: string;
    text: string;
    recipients: { deviceId: string; kemPublicKey: Uint8Array }[];
    counter?: number;
    sealedCounter?: number;
  },
): Message {
  const counter = options.counter ?? 0;
  const envelope = writeRecipientEnvelope({
    profile: sender.profile,
    text: options.text,
    aad: messageAad('c1', sender.userId, 1, options.sealedCounter ?? counter),
    recipients: options.recipients,
    signer: sender.keys,
    sender: { user_id: sender.userId, device_id: sender.deviceId },
  });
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
