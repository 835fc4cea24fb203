// What the timeline shows for one message record. The cheap decisions (deleted, no key yet,
// changed sender key, plain text) are made here at once; the expensive part (signature check and
// decryption) is described as a job that `openJob` runs, in this thread or in a worker.
import type { ChannelDeviceKey, Message } from '../wire/records';
import { groupMessageKey } from '../crypto/groupEnvelope';
import type { PinCheck } from '../crypto/pins';
import { base64Decode, type Identifier } from '../crypto/encodings';
import { messageAad } from '../crypto/aead';
import { openJob, TEXT_GROUP_FAILED, type GroupOpenJob, type RecipientOpenJob } from './openJob';

export const TEXT_DELETED = '⟨deleted⟩';
export const TEXT_FETCHING_KEY = '🔑 fetching group key…';
export const TEXT_KEY_CHANGED = "⚠️ sender's device key changed — verify their identity";
export const TEXT_UNREADABLE = '⟨unreadable⟩';
export const TEXT_OPAQUE = '⟨opaque⟩';
export { TEXT_GROUP_FAILED, TEXT_RECIPIENT_FAILED } from './openJob';

export interface DisplayInputs {
  /** Epoch number to the channel's secret of that epoch. */
  epochSecrets: ReadonlyMap<number, Uint8Array>;
  /** The channel's member devices as the server lists them, or a lookup built from them. */
  registeredKey: (deviceId: Identifier) => ChannelDeviceKey | undefined;
  myDeviceId: Identifier;
  myKemSecret: Uint8Array;
  /** The pin check; it may pin a key it sees for the first time. */
  checkPin: (deviceId: Identifier, sigKeyB64: string) => PinCheck;
}

/** A group message whose key is still to be derived from its sender's chain, then opened. */
export interface GroupWork {
  secret: Uint8Array;
  channelId: Identifier;
  epoch: number;
  senderDeviceId: Identifier;
  counter: number;
  envelope: unknown;
  registeredKeyB64?: string;
}

export type DisplayStep = { text: string } | { group: GroupWork } | { recipient: RecipientOpenJob };

type Fields = Record<string, unknown>;

const isObject = (v: unknown): v is Fields => typeof v === 'object' && v !== null;

function isDeleted(envelope: unknown): boolean {
  return envelope === null || envelope === undefined || (isObject(envelope) && envelope.tombstone === true);
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/** Text of an envelope that is neither a group nor a recipient envelope. */
export function plainEnvelopeText(envelope: unknown): string {
  if (isDeleted(envelope)) return TEXT_DELETED;
  const sealed = isObject(envelope) ? envelope.sealed_b64 : undefined;
  if (typeof sealed !== 'string') return TEXT_OPAQUE;
  try {
    return strictUtf8.decode(base64Decode(sealed));
  } catch {
    return TEXT_UNREADABLE;
  }
}

/**
 * Everything about a message that needs no signature check or decryption: either its final text,
 * or the work still to do. The pin check runs here, so callers go through messages in list order.
 */
export function displayStep(message: Message, inputs: DisplayInputs): DisplayStep {
  const envelope: unknown = message.envelope;
  if (isDeleted(envelope)) return { text: TEXT_DELETED };
  const env = envelope as Fields;

  if (env.mode === 'group') {
    const secret = inputs.epochSecrets.get(message.epoch);
    if (!secret) return { text: TEXT_FETCHING_KEY };
    if (!isObject(env.sender)) return { text: TEXT_GROUP_FAILED };
    const senderDeviceId = env.sender.device_id as Identifier;
    const registered = inputs.registeredKey(senderDeviceId);
    const keyToCheck = registered ? registered.sig_public_key_b64 : (env.sender_sig_pub_b64 as string);
    if (inputs.checkPin(senderDeviceId, keyToCheck) === 'mismatch') return { text: TEXT_KEY_CHANGED };
    return {
      group: {
        secret,
        channelId: message.channel_id,
        epoch: message.epoch,
        senderDeviceId,
        counter: message.counter,
        envelope,
        registeredKeyB64: registered?.sig_public_key_b64,
      },
    };
  }

  if (Array.isArray(env.recipients)) {
    const senderDeviceId = isObject(env.sender) ? (env.sender.device_id as Identifier | undefined) : undefined;
    const hasSender = senderDeviceId !== undefined && senderDeviceId !== null;
    const registered = hasSender ? inputs.registeredKey(senderDeviceId) : undefined;
    if (hasSender) {
      const keyToCheck = registered ? registered.sig_public_key_b64 : (env.sender_sig_pub_b64 as string);
      if (inputs.checkPin(senderDeviceId, keyToCheck) === 'mismatch') return { text: TEXT_KEY_CHANGED };
    }
    return {
      recipient: {
        kind: 'recipient',
        envelope,
        myDeviceId: inputs.myDeviceId,
        myKemSecret: inputs.myKemSecret,
        expectedAad: messageAad(message.channel_id, message.sender_id, message.epoch, message.counter),
        registeredKeyB64: registered?.sig_public_key_b64,
      },
    };
  }

  return { text: plainEnvelopeText(envelope) };
}

/** The job that opens a group message, with its message key walked from the start of the chain. */
export function groupJob(work: GroupWork, messageKey: Uint8Array): GroupOpenJob {
  return { kind: 'group', envelope: work.envelope, messageKey, registeredKeyB64: work.registeredKeyB64 };
}

/**
 * Whether the message's key check reads the key its own envelope carries (its sender device is
 * not registered): the first such key seen for a device is pinned, so the answer depends on the
 * order of the whole list.
 */
export function checksOwnKey(message: Message, registeredKey: DisplayInputs['registeredKey']): boolean {
  const envelope: unknown = message.envelope;
  if (isDeleted(envelope)) return false;
  const env = envelope as Fields;
  const sender = isObject(env.sender) ? env.sender.device_id : undefined;
  if (env.mode === 'group') return isObject(env.sender) && !registeredKey(sender as Identifier);
  if (!Array.isArray(env.recipients)) return false;
  return sender !== undefined && sender !== null && !registeredKey(sender as Identifier);
}

/**
 * The display text of one message, all of it worked out here and now. The timeline uses the
 * cached and scheduled form in `MessageDisplay`, which arrives at the same texts.
 */
export function renderMessage(message: Message, inputs: DisplayInputs): string {
  const step = displayStep(message, inputs);
  if ('text' in step) return step.text;
  if ('recipient' in step) return openJob(step.recipient);
  const work = step.group;
  let messageKey: Uint8Array;
  try {
    messageKey = groupMessageKey(work.secret, work.channelId, work.epoch, work.senderDeviceId, work.counter);
  } catch {
    return TEXT_GROUP_FAILED;
  }
  return openJob(groupJob(work, messageKey));
}

/** A lookup of the registered device keys by device id; the first entry for an id wins. */
export function registeredKeyLookup(
  deviceKeys: readonly ChannelDeviceKey[],
): (id: Identifier) => ChannelDeviceKey | undefined {
  const byId = new Map<Identifier, ChannelDeviceKey>();
  for (const key of deviceKeys) if (!byId.has(key.device_id)) byId.set(key.device_id, key);
  return (id) => byId.get(id);
}
