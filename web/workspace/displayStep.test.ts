import { beforeEach, describe, expect, it } from 'vitest';
import type { ChannelDeviceKey, Message } from '../wire/records';
import { generateDeviceKeys } from '../crypto/identity';
import { checkPinnedKey } from '../crypto/pins';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { groupMessageKey, sealGroupMessage, type GroupEnvelope } from '../crypto/groupEnvelope';
import { dsaSign } from '../crypto/postQuantum';
import { signedEnvelopeBytes } from '../crypto/signedBytes';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';
import {
  plainEnvelopeText,
  registeredKeyLookup,
  renderMessage,
  repeatedSends,
  senderDevices,
  TEXT_DELETED,
  TEXT_FETCHING_KEY,
  TEXT_GROUP_FAILED,
  TEXT_KEY_CHANGED,
  TEXT_OPAQUE,
  TEXT_PENDING,
  TEXT_RECIPIENT_FAILED,
  TEXT_UNREADABLE,
  type DisplayInputs,
} from './displayStep';
import { groupMessage, makeSender, recipientMessage, record, textB64, type Sender } from './testing/messages';

const SECRET = randomBytes(32);
const OTHER_SECRET = randomBytes(32);
const me = { userId: 'u-me', deviceId: 'd-me', ...generateDeviceKeys('BASE') };
const alice = makeSender('u-alice', 'd-alice');
const impostor = makeSender('u-alice', 'd-alice', 'impostor');

const registered = (sender: Sender, userId = sender.userId): ChannelDeviceKey => ({
  device_id: sender.deviceId,
  user_id: userId,
  profile: 'BASE',
  kem_public_key_b64: '',
  sig_public_key_b64: base64Encode(sender.keys.sigPublicKey),
});

function inputs(
  deviceKeys: ChannelDeviceKey[] = [registered(alice)],
  secrets = new Map([[1, SECRET]]),
  devicesKnown = true,
): DisplayInputs {
  return {
    epochSecrets: secrets,
    currentEpoch: 1,
    registeredKey: registeredKeyLookup(deviceKeys, me),
    devicesKnown,
    myDeviceId: me.deviceId,
    myKemSecret: me.kemSecretKey,
    checkPin: checkPinnedKey,
  };
}

/**
 * A group message of alice's whose signed envelope says something else than its record: sealed
 * under the record's message key (so it would open), then changed and signed again by alice.
 * `aadFrom` seals its associated data from other record fields.
 */
function signedMismatch(
  change: (envelope: GroupEnvelope) => void,
  aadFrom: { counter?: number } = {},
  recordFields: Partial<Message> = {},
): Message {
  const envelope = sealGroupMessage({
    profile: 'BASE',
    plaintext: 'not what the record says',
    channelId: 'c1',
    senderUserId: alice.userId,
    senderDeviceId: alice.deviceId,
    senderSigSecret: alice.keys.sigSecretKey,
    senderSigPublic: alice.keys.sigPublicKey,
    epoch: 1,
    counter: aadFrom.counter ?? 0,
    messageKey: groupMessageKey(SECRET, 'c1', 1, alice.deviceId, 0),
  });
  envelope.counter = 0;
  change(envelope);
  envelope.sig_b64 = base64Encode(dsaSign('BASE', signedEnvelopeBytes(envelope), alice.keys.sigSecretKey));
  return record('m', {
    sender_id: alice.userId,
    envelope: envelope as unknown as Message['envelope'],
    ...recordFields,
  });
}

beforeEach(() => {
  freshBrowserStorage();
});

describe('plainEnvelopeText', () => {
  it.each<[string, unknown, string]>([
    ['UTF-8 text in base64', { sealed_b64: textB64('héllo 👋') }, 'héllo 👋'],
    ['base64 without padding and with blanks', { sealed_b64: ' aGk\nh ' }, 'hi!'],
    ['bytes that are not UTF-8', { sealed_b64: base64Encode(new Uint8Array([0xc3, 0x28])) }, TEXT_UNREADABLE],
    ['a field that is not base64', { sealed_b64: 'no*base64' }, TEXT_UNREADABLE],
    ['no field', { other: 1 }, TEXT_OPAQUE],
    ['a number in the field', { sealed_b64: 12 }, TEXT_OPAQUE],
    ['no envelope', null, TEXT_DELETED],
    ['a tombstone', { tombstone: true, sealed_b64: textB64('x') }, TEXT_DELETED],
  ])('%s', (_, envelope, text) => {
    expect(plainEnvelopeText(envelope)).toBe(text);
  });
});

describe('renderMessage', () => {
  const mine = { deviceId: me.deviceId, kemPublicKey: me.kemPublicKey };
  const stranger = { deviceId: 'd-stranger', kemPublicKey: generateDeviceKeys('BASE').kemPublicKey };

  it.each<[string, () => Message, ChannelDeviceKey[], string]>([
    [
      'a group message checked against the registered key',
      () => groupMessage(alice, { id: 'm', text: 'hi all', secret: SECRET, counter: 3 }),
      [registered(alice)],
      'hi all',
    ],
    [
      'a group message of this device, which the server does not list',
      () => groupMessage({ ...me, keys: me }, { id: 'm', text: 'mine', secret: SECRET }),
      [],
      'mine',
    ],
    [
      'a group message of an epoch whose secret is not held',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, epoch: 0 }),
      [registered(alice)],
      TEXT_FETCHING_KEY,
    ],
    [
      'a group message of an epoch later than the current one',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, epoch: 2 }),
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'a record counter other than the sealed one',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, counter: 2, recordCounter: 3 }),
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'a record counter outside the chain',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, recordCounter: 1_000_001 }),
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'a message sealed under another secret',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: OTHER_SECRET }),
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'an envelope key other than the registered one',
      () => groupMessage(impostor, { id: 'm', text: 'hi', secret: SECRET }),
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'a group envelope without sender',
      () => {
        const m = groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET });
        return { ...m, envelope: { ...(m.envelope as object), sender: undefined } };
      },
      [registered(alice)],
      TEXT_GROUP_FAILED,
    ],
    [
      'a recipient envelope for this device',
      () => recipientMessage(alice, { id: 'm', text: 'for you', recipients: [stranger, mine] }),
      [],
      'for you',
    ],
    [
      'a recipient envelope that does not list this device',
      () => recipientMessage(alice, { id: 'm', text: 'x', recipients: [stranger] }),
      [],
      TEXT_RECIPIENT_FAILED,
    ],
    [
      'a recipient envelope whose associated data names another counter',
      () => recipientMessage(alice, { id: 'm', text: 'x', recipients: [mine], counter: 1, sealedCounter: 2 }),
      [],
      TEXT_RECIPIENT_FAILED,
    ],
    [
      'a recipient envelope whose signature does not verify',
      () => {
        const m = recipientMessage(alice, { id: 'm', text: 'x', recipients: [mine] });
        return { ...m, envelope: { ...(m.envelope as object), v: 2 } };
      },
      [],
      TEXT_RECIPIENT_FAILED,
    ],
    ['a plain envelope', () => record('m', { envelope: { sealed_b64: textB64('plain') } }), [], 'plain'],
    ['a deleted message', () => record('m', { envelope: { tombstone: true } }), [], TEXT_DELETED],
    ['a missing envelope', () => record('m', { envelope: null }), [], TEXT_DELETED],
  ])('%s', (_, make, deviceKeys, text) => {
    expect(renderMessage(make(), inputs(deviceKeys))).toBe(text);
  });

  it('pins the first key seen for a device and warns at every later message with another key', () => {
    const first = groupMessage(alice, { id: 'a', text: 'first', secret: SECRET });
    const forgedRecipient = recipientMessage(impostor, { id: 'c', text: 'x', recipients: [mine] });
    expect(renderMessage(forgedRecipient, inputs([]))).toBe('x');
    expect([first, forgedRecipient, first].map((m) => renderMessage(m, inputs()))).toEqual([
      TEXT_KEY_CHANGED,
      TEXT_KEY_CHANGED,
      TEXT_KEY_CHANGED,
    ]);
  });

  it('makes no pin while the epoch secret is missing', () => {
    const forged = groupMessage(alice, { id: 'a', text: 'x', secret: SECRET });
    expect(renderMessage(forged, inputs([registered(impostor)], new Map()))).toBe(TEXT_FETCHING_KEY);
    expect(renderMessage(groupMessage(alice, { id: 'b', text: 'real', secret: SECRET }), inputs())).toBe('real');
  });
});

describe('a group message whose signed envelope differs from its record', () => {
  // Each would open under the record's message key: only the comparison with the record stops it.
  it.each<[string, () => Message, ChannelDeviceKey[]]>([
    [
      'the sending user',
      () => signedMismatch((e) => (e.sender = { ...e.sender, user_id: 'u-bob' })),
      [registered(alice)],
    ],
    ['the channel', () => signedMismatch((e) => (e.channel_id = 'c2')), [registered(alice)]],
    ['the epoch', () => signedMismatch((e) => (e.epoch = 0)), [registered(alice)]],
    ['the counter', () => signedMismatch((e) => (e.counter = 7)), [registered(alice)]],
    ['the associated data', () => signedMismatch(() => {}, { counter: 9 }), [registered(alice)]],
    [
      'the record’s sender (a copy another member posted again)',
      () => ({ ...groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET }), sender_id: 'u-mallory' }),
      [registered(alice), registered(makeSender('u-mallory', 'd-mallory'))],
    ],
    ['nothing, but the device is another user’s', () => signedMismatch(() => {}), [registered(alice, 'u-bob')]],
    [
      'nothing, but the device is not listed',
      () => signedMismatch(() => {}),
      [registered(makeSender('u-bob', 'd-bob'))],
    ],
  ])('shows as not verified: %s', (_, make, deviceKeys) => {
    expect(renderMessage(make(), inputs(deviceKeys))).toBe(TEXT_GROUP_FAILED);
  });

  it('opens when nothing differs, so the rows above fail on their comparison alone', () => {
    expect(
      renderMessage(
        signedMismatch(() => {}),
        inputs(),
      ),
    ).toBe('not what the record says');
  });

  it('waits for the channel’s device list before it says that an unlisted sender is not verified', () => {
    const message = groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET });
    expect(renderMessage(message, inputs([], undefined, false))).toBe(TEXT_PENDING);
    expect(renderMessage(message, inputs([registered(alice)], undefined, false))).toBe('hi');
    expect(renderMessage(message, inputs([], undefined, true))).toBe(TEXT_GROUP_FAILED);
  });
});

describe('repeatedSends', () => {
  const bob = makeSender('u-bob', 'd-bob');
  const lookup = registeredKeyLookup([registered(alice), registered(bob)], me);
  const sent = (sender: Sender, id: string, fields: { counter?: number; epoch?: number } = {}) =>
    groupMessage(sender, { id, text: id, secret: SECRET, ...fields });
  const ids = (list: Message[]) => [...repeatedSends(list, lookup)].map((m) => m.id);

  it.each<[string, () => Message[], string[]]>([
    [
      'one device’s counter in an epoch twice: the later copy',
      () => [sent(alice, 'a'), { ...sent(alice, 'a'), id: 'b' }],
      ['b'],
    ],
    ['three copies: all but the first', () => [sent(alice, 'a'), sent(alice, 'b'), sent(alice, 'c')], ['b', 'c']],
    ['another counter', () => [sent(alice, 'a'), sent(alice, 'b', { counter: 1 })], []],
    ['another epoch with the same counter', () => [sent(alice, 'a'), sent(alice, 'b', { epoch: 0 })], []],
    ['another device with the same counter', () => [sent(alice, 'a'), sent(bob, 'b')], []],
    [
      // A copy that does not match its record claims nothing: it cannot hide the real message.
      'a copy posted first by another member',
      () => [{ ...sent(alice, 'a'), sender_id: 'u-bob' }, sent(alice, 'b')],
      [],
    ],
    [
      'a device not listed for its sender claims nothing',
      () => [sent(makeSender('u-bob', 'd-alice'), 'a'), sent(alice, 'b')],
      [],
    ],
  ])('%s', (_, list, repeated) => {
    expect(ids(list())).toEqual(repeated);
  });

  it('names each device that bound records name, and none of the others', () => {
    const list = [sent(alice, 'a'), sent(bob, 'b'), { ...sent(alice, 'c'), sender_id: 'u-bob' }, record('p', {})];
    expect([...senderDevices(list)]).toEqual(['d-alice', 'd-bob']);
    expect([...senderDevices([{ ...sent(makeSender('u-x', 'd-x'), 'x'), sender_id: 'u-y' }])]).toEqual([]);
  });
});
