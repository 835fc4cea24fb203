// What the timeline shows for one message record. The cheap decisions (deleted, a record its
// envelope does not match, no key yet, changed sender key, plain text) are made here at once; the
// expensive part (signature check and decryption) is described as a job that `openJob` runs, in
// this thread or in a worker.
import type { ChannelDeviceKey, Message } from '../wire/records';
import { envelopeMatchesRecord, groupMessageKey } from '../crypto/groupEnvelope';
import type { PinCheck } from '../crypto/pins';
import { base64Decode, base64Encode, type Identifier } from '../crypto/encodings';
import { messageAad } from '../crypto/aead';
import { epochMayExist } from '../crypto/epochAsks';
import { openJob, TEXT_GROUP_FAILED, type GroupOpenJob, type RecipientOpenJob } from './openJob';

export const TEXT_DELETED = '⟨deleted⟩';
export const TEXT_FETCHING_KEY = '🔑 fetching group key…';
export const TEXT_KEY_CHANGED = "⚠️ sender's device key changed — verify their identity";
export const TEXT_UNREADABLE = '⟨unreadable⟩';
export const TEXT_OPAQUE = '⟨opaque⟩';
/** Shown while a message's text cannot be known yet. */
export const TEXT_PENDING = '…';
export { TEXT_GROUP_FAILED, TEXT_RECIPIENT_FAILED } from './openJob';

export interface DisplayInputs {
  /** Epoch number to the channel's secret of that epoch. */
  epochSecrets: ReadonlyMap<number, Uint8Array>;
  /** The channel's current epoch: no later one has a secret. */
  currentEpoch: number;
  /** The channel's member devices as the server lists them (and this device), as a lookup. */
  registeredKey: (deviceId: Identifier) => ChannelDeviceKey | undefined;
  /** Whether the server has listed the channel's devices: until then an unlisted sender may yet be listed. */
  devicesKnown: boolean;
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

/** A final text, the work that finds it, or nothing to decide until the channel's devices are listed. */
export type DisplayStep = { text: string } | { group: GroupWork } | { recipient: RecipientOpenJob } | { wait: true };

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
    // A message shows as its sender's only when its signed envelope names what its record says.
    if (!isObject(env.sender) || !boundToRecord(message)) return { text: TEXT_GROUP_FAILED };
    // Nobody holds a secret of a later epoch than the current one: it is not asked for.
    if (!epochMayExist(message.epoch, inputs.currentEpoch)) return { text: TEXT_GROUP_FAILED };
    const secret = inputs.epochSecrets.get(message.epoch);
    if (!secret) return { text: TEXT_FETCHING_KEY };
    const senderDeviceId = env.sender.device_id as Identifier;
    const registered = inputs.registeredKey(senderDeviceId);
    if (!registered) return inputs.devicesKnown ? { text: TEXT_GROUP_FAILED } : { wait: true };
    // The device must be one of the sending user's own.
    if (registered.user_id !== message.sender_id) return { text: TEXT_GROUP_FAILED };
    if (inputs.checkPin(senderDeviceId, registered.sig_public_key_b64) === 'mismatch')
      return { text: TEXT_KEY_CHANGED };
    return {
      group: {
        secret,
        channelId: message.channel_id,
        epoch: message.epoch,
        senderDeviceId,
        counter: message.counter,
        envelope,
        registeredKeyB64: registered.sig_public_key_b64,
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
 * Whether the message's key check reads the key its own envelope carries (a recipient envelope
 * whose sender device is not registered): the first such key seen for a device is pinned, so the
 * answer depends on the order of the whole list. A group message's sender must be registered.
 */
export function checksOwnKey(message: Message, registeredKey: DisplayInputs['registeredKey']): boolean {
  const envelope: unknown = message.envelope;
  if (isDeleted(envelope)) return false;
  const env = envelope as Fields;
  if (env.mode === 'group' || !Array.isArray(env.recipients)) return false;
  const sender = isObject(env.sender) ? env.sender.device_id : undefined;
  return sender !== undefined && sender !== null && !registeredKey(sender as Identifier);
}

// Records do not change once listed, and the list is gone over at every change of it: what these
// rules read of a record is worked out once.
const bound = new WeakMap<Message, boolean>();
const sends = new WeakMap<Message, { device: Identifier; send: string } | null>();

/** Whether a record's group envelope names the record's sender, channel, epoch, counter and associated data. */
export function boundToRecord(message: Message): boolean {
  let known = bound.get(message);
  if (known === undefined) bound.set(message, (known = envelopeMatchesRecord(message.envelope, message)));
  return known;
}

/** The sending device and the send (channel, device, epoch, counter) of a group record bound to its record. */
function sendOf(message: Message): { device: Identifier; send: string } | null {
  let known = sends.get(message);
  if (known === undefined) {
    known = null;
    const env = message.envelope as Fields | null | undefined;
    if (isObject(env) && env.mode === 'group' && env.tombstone !== true && isObject(env.sender)) {
      const device = env.sender.device_id;
      if ((typeof device === 'string' || typeof device === 'number') && boundToRecord(message)) {
        known = { device, send: JSON.stringify([message.channel_id, device, message.epoch, message.counter]) };
      }
    }
    sends.set(message, known);
  }
  return known;
}

/** The devices that group records bound to their records name as their senders. */
export function senderDevices(messages: readonly Message[]): Set<Identifier> {
  const devices = new Set<Identifier>();
  for (const m of messages) {
    const sent = sendOf(m);
    if (sent) devices.add(sent.device);
  }
  return devices;
}

/**
 * The records that repeat an earlier one's message: of the group records bound to their record
 * and sent from a device registered for their sender, one sender device's counter in an epoch
 * shows once, from the first record listed (the first the server stored); a later one (a copy
 * posted again) shows as a message that could not be verified.
 */
export function repeatedSends(
  messages: readonly Message[],
  registeredKey: DisplayInputs['registeredKey'],
): ReadonlySet<Message> {
  return new RepeatedSends().of(messages, registeredKey);
}

/**
 * `repeatedSends` of the list as it changes: a list that grew at its end (a live message) has
 * only its new records looked at, since the list is gone over at every change.
 */
export class RepeatedSends {
  private list: readonly Message[] = [];
  private lookup: DisplayInputs['registeredKey'] | undefined;
  private seen = new Set<string>();
  private repeated = new Set<Message>();

  of(messages: readonly Message[], registeredKey: DisplayInputs['registeredKey']): ReadonlySet<Message> {
    const before = this.list;
    const grew =
      registeredKey === this.lookup && messages.length >= before.length && before.every((m, i) => messages[i] === m);
    if (!grew) {
      this.lookup = registeredKey;
      this.seen = new Set();
      this.repeated = new Set();
    }
    for (let i = grew ? before.length : 0; i < messages.length; i++) {
      const m = messages[i]!;
      const sent = sendOf(m);
      if (!sent || registeredKey(sent.device)?.user_id !== m.sender_id) continue;
      if (this.seen.has(sent.send)) this.repeated.add(m);
      else this.seen.add(sent.send);
    }
    this.list = messages;
    return this.repeated;
  }
}

/**
 * The display text of one message, all of it worked out here and now. The timeline uses the
 * cached and scheduled form in `MessageDisplay`, which arrives at the same texts.
 */
export function renderMessage(message: Message, inputs: DisplayInputs): string {
  const step = displayStep(message, inputs);
  if ('text' in step) return step.text;
  if ('wait' in step) return TEXT_PENDING;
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

/**
 * A lookup of the registered device keys by device id; the first entry for an id wins. This
 * device, when given, is known by its own key wherever the server does not list it.
 */
export function registeredKeyLookup(
  deviceKeys: readonly ChannelDeviceKey[],
  own?: { userId: Identifier; deviceId: Identifier; profile: ChannelDeviceKey['profile']; sigPublicKey: Uint8Array },
): (id: Identifier) => ChannelDeviceKey | undefined {
  const byId = new Map<Identifier, ChannelDeviceKey>();
  for (const key of deviceKeys) if (!byId.has(key.device_id)) byId.set(key.device_id, key);
  if (own && !byId.has(own.deviceId)) {
    byId.set(own.deviceId, {
      device_id: String(own.deviceId),
      user_id: String(own.userId),
      profile: own.profile,
      kem_public_key_b64: '',
      sig_public_key_b64: base64Encode(own.sigPublicKey),
    });
  }
  return (id) => byId.get(id);
}
