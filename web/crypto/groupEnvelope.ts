// Sender key chains and signed group envelopes: every message key comes from the chain of one
// sending device in one channel epoch, and every envelope is signed by that device's ML-DSA key.
import {
  base64Decode,
  base64Encode,
  bytesEqual,
  randomBytes,
  utf8Decode,
  utf8Encode,
  type Bytes,
  type Identifier,
} from './encodings';
import { deriveKey32, labelInfo } from './kdf';
import { aeadOpen, aeadOpenAsync, aeadSeal, importAesKey, messageAad } from './aead';
import {
  dsaSign,
  dsaVerify,
  dsaVerifyAsync,
  kemForProfile,
  signatureForProfile,
  type SecurityProfile,
} from './postQuantum';
import { groupSignedBytes } from './signedBytes';

/** Highest message counter of a sender key chain. */
export const GROUP_COUNTER_MAX = 1000000;

const CHAIN_INIT_LABEL = 'velmio/v1/group-chain-init';
// Fixed infos of the two context-free derivations, made once.
const CHAIN_NEXT_INFO = labelInfo('velmio/v1/group-chain-next', '');
const MESSAGE_KEY_INFO = labelInfo('velmio/v1/group-message-key', '');

export interface GroupEnvelope {
  v: number;
  mode: 'group';
  profile: SecurityProfile;
  alg: { kem: string; sig: string; aead: string; kdf: string };
  sender: { user_id: Identifier; device_id: Identifier };
  channel_id: Identifier;
  epoch: number;
  counter: number;
  aad_b64: string;
  content: { nonce_b64: string; ct_b64: string };
  sender_sig_pub_b64: string;
  sig_b64: string;
}

export interface GroupSealInput {
  profile: SecurityProfile;
  plaintext: string;
  channelId: Identifier;
  senderUserId: Identifier;
  senderDeviceId: Identifier;
  senderSigSecret: Uint8Array;
  senderSigPublic: Uint8Array;
  epoch: number;
  counter: number;
  /** groupMessageKey of the same secret, channel, epoch, sender device and counter; not checked here. */
  messageKey: Uint8Array;
}

export type GroupEnvelopeErrorMessage =
  | 'missing signature'
  | 'sender key does not match the registered device key'
  | 'signature verification failed'
  | 'decryption failed (wrong epoch secret / key, or tampering)';

export class GroupEnvelopeError extends Error {
  constructor(message: GroupEnvelopeErrorMessage) {
    super(message);
    this.name = 'GroupEnvelopeError';
  }
}

/** Refuses a counter outside [0, GROUP_COUNTER_MAX]: a chain is walked one step per counter. */
export function checkGroupCounter(counter: unknown): asserts counter is number {
  if (typeof counter !== 'number' || !Number.isInteger(counter) || counter < 0 || counter > GROUP_COUNTER_MAX) {
    throw new RangeError(
      `group counter must be a small sequential integer in [0, ${GROUP_COUNTER_MAX}] (got ${String(counter)}); ` +
        'use a per-(channel,epoch,device) sequence, not a timestamp',
    );
  }
}

/** The chain key at counter 0 of one sender device in one channel epoch. */
export function groupChainStart(
  epochSecret: Uint8Array,
  channelId: Identifier,
  epoch: number,
  senderDeviceId: Identifier,
): Bytes {
  return deriveKey32(epochSecret, labelInfo(CHAIN_INIT_LABEL, `${channelId}|${epoch}|${senderDeviceId}`));
}

/** The chain key one counter further on. */
export function groupChainStep(chainKey: Uint8Array): Bytes {
  return deriveKey32(chainKey, CHAIN_NEXT_INFO);
}

/** The message key of a chain key. */
export function groupChainMessageKey(chainKey: Uint8Array): Bytes {
  return deriveKey32(chainKey, MESSAGE_KEY_INFO);
}

/** The 32-byte message key of one sender device's message at `counter`; the chain is walked from its start. */
export function groupMessageKey(
  epochSecret: Uint8Array,
  channelId: Identifier,
  epoch: number,
  senderDeviceId: Identifier,
  counter: number,
): Bytes {
  checkGroupCounter(counter);
  let chainKey = groupChainStart(epochSecret, channelId, epoch, senderDeviceId);
  for (let i = 0; i < counter; i++) chainKey = groupChainStep(chainKey);
  return groupChainMessageKey(chainKey);
}

/**
 * A resumable walk along one sender chain. It remembers the furthest chain key reached, so keys of
 * rising counters cost one step each; a lower counter restarts from the chain's first key.
 * `messageKey(n)` equals `groupMessageKey(secret, channel, epoch, device, n)`.
 */
export class GroupChainWalker {
  private readonly start: Bytes;
  private chainKey: Bytes;
  private position = 0;

  constructor(epochSecret: Uint8Array, channelId: Identifier, epoch: number, senderDeviceId: Identifier) {
    this.start = groupChainStart(epochSecret, channelId, epoch, senderDeviceId);
    this.chainKey = this.start;
  }

  /** The counter of the chain key currently held. */
  get counter(): number {
    return this.position;
  }

  messageKey(counter: number): Bytes {
    checkGroupCounter(counter);
    if (counter < this.position) {
      this.chainKey = this.start;
      this.position = 0;
    }
    while (this.position < counter) {
      this.chainKey = groupChainStep(this.chainKey);
      this.position++;
    }
    return groupChainMessageKey(this.chainKey);
  }
}

/** Seals and signs one message. Two seals of one input differ in nonce, ciphertext and signature. */
export function sealGroupMessage(input: GroupSealInput): GroupEnvelope {
  const { profile } = input;
  const kem = kemForProfile(profile);
  const sig = signatureForProfile(profile);
  const aadText = messageAad(input.channelId, input.senderUserId, input.epoch, input.counter);
  const aad = utf8Encode(aadText);
  const nonce = randomBytes(12);
  const sealed = aeadSeal(input.messageKey, nonce, aad, utf8Encode(input.plaintext));
  const unsigned: Omit<GroupEnvelope, 'sig_b64'> = {
    v: 1,
    mode: 'group',
    profile,
    alg: { kem: kem.name, sig: sig.name, aead: 'AES-256-GCM', kdf: 'HKDF-SHA256' },
    sender: { user_id: input.senderUserId, device_id: input.senderDeviceId },
    channel_id: input.channelId,
    epoch: input.epoch,
    counter: input.counter,
    aad_b64: base64Encode(aad),
    content: { nonce_b64: base64Encode(nonce), ct_b64: base64Encode(sealed) },
    sender_sig_pub_b64: base64Encode(input.senderSigPublic),
  };
  const signature = dsaSign(profile, groupSignedBytes(unsigned), input.senderSigSecret);
  return { ...unsigned, sig_b64: base64Encode(signature) };
}

/**
 * Verifies and opens a group envelope. `registeredKey` is the sender device's ML-DSA key as the
 * server lists it; without one the envelope's own key verifies. The signature is checked before
 * anything is decrypted.
 */
interface GroupSignatureCheck {
  profile: SecurityProfile;
  signature: Uint8Array;
  signedBytes: Uint8Array;
  verifyingKey: Uint8Array;
}

// What opening checks before the signature itself: a signature is present, and the envelope's key
// is the registered one where the server lists the device.
function groupSignatureCheck(env: Partial<GroupEnvelope>, registeredKey?: Uint8Array | null): GroupSignatureCheck {
  if (env.sig_b64 === undefined || env.sig_b64 === null || env.sig_b64 === '') {
    throw new GroupEnvelopeError('missing signature');
  }
  const ownKey = base64Decode(env.sender_sig_pub_b64 as string);
  if (registeredKey != null && !bytesEqual(registeredKey, ownKey)) {
    throw new GroupEnvelopeError('sender key does not match the registered device key');
  }
  return {
    profile: env.profile as SecurityProfile,
    signature: base64Decode(env.sig_b64),
    signedBytes: groupSignedBytes(env),
    verifyingKey: registeredKey ?? ownKey,
  };
}

// The text, once the signature has been verified.
function decryptGroupContent(env: Partial<GroupEnvelope>, messageKey: Uint8Array): string {
  const aad = base64Decode(env.aad_b64 as string);
  let plaintext: Uint8Array;
  try {
    const content = env.content as GroupEnvelope['content'];
    plaintext = aeadOpen(messageKey, base64Decode(content.nonce_b64), aad, base64Decode(content.ct_b64));
  } catch {
    throw new GroupEnvelopeError('decryption failed (wrong epoch secret / key, or tampering)');
  }
  return utf8Decode(plaintext);
}

/** What a stored message record says of the message it holds. */
export interface GroupRecordFields {
  channel_id: Identifier;
  sender_id: Identifier;
  epoch: number;
  counter: number;
}

/**
 * Whether a group envelope names what its record says: the same sending user, channel, epoch and
 * counter, and associated data made of them. The server stores whatever envelope a member posts,
 * so a copy of another member's envelope, or one posted under another user's session, differs
 * here; the signature then binds these fields to the sending device.
 */
export function envelopeMatchesRecord(envelope: unknown, record: GroupRecordFields): boolean {
  if (typeof envelope !== 'object' || envelope === null) return false;
  const env = envelope as Partial<Record<keyof GroupEnvelope, unknown>>;
  const sender = env.sender as { user_id?: unknown } | null | undefined;
  if (
    typeof sender !== 'object' ||
    sender === null ||
    sender.user_id !== record.sender_id ||
    env.channel_id !== record.channel_id ||
    env.epoch !== record.epoch ||
    env.counter !== record.counter ||
    typeof env.aad_b64 !== 'string'
  ) {
    return false;
  }
  try {
    return (
      utf8Decode(base64Decode(env.aad_b64)) ===
      messageAad(record.channel_id, record.sender_id, record.epoch, record.counter)
    );
  } catch {
    return false;
  }
}

export function openGroupMessage(
  envelope: GroupEnvelope,
  messageKey: Uint8Array,
  registeredKey?: Uint8Array | null,
): string {
  const env = envelope as Partial<GroupEnvelope>;
  const check = groupSignatureCheck(env, registeredKey);
  if (!dsaVerify(check.profile, check.signature, check.signedBytes, check.verifyingKey)) {
    throw new GroupEnvelopeError('signature verification failed');
  }
  return decryptGroupContent(env, messageKey);
}

/**
 * `openGroupMessage` with the same answers and errors, verifying and decrypting through the
 * platform where it can. The decryption key is made ready while the signature is checked; nothing
 * is decrypted before the check has passed.
 */
export async function openGroupMessageAsync(
  envelope: GroupEnvelope,
  messageKey: Uint8Array,
  registeredKey?: Uint8Array | null,
): Promise<string> {
  const env = envelope as Partial<GroupEnvelope>;
  const check = groupSignatureCheck(env, registeredKey);
  const decryptionKey = importAesKey(messageKey);
  if (!(await dsaVerifyAsync(check.profile, check.signature, check.signedBytes, check.verifyingKey))) {
    throw new GroupEnvelopeError('signature verification failed');
  }
  const aad = base64Decode(env.aad_b64 as string);
  let plaintext: Uint8Array;
  try {
    const content = env.content as GroupEnvelope['content'];
    plaintext = await aeadOpenAsync(
      messageKey,
      base64Decode(content.nonce_b64),
      aad,
      base64Decode(content.ct_b64),
      decryptionKey,
    );
  } catch {
    throw new GroupEnvelopeError('decryption failed (wrong epoch secret / key, or tampering)');
  }
  return utf8Decode(plaintext);
}
