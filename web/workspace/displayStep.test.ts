import { beforeEach, describe, expect, it } from 'vitest';
import type { ChannelDeviceKey, Message } from '../wire/records';
import { generateDeviceKeys } from '../crypto/identity';
import { checkPinnedKey } from '../crypto/pins';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';
import {
  plainEnvelopeText,
  registeredKeyLookup,
  renderMessage,
  TEXT_DELETED,
  TEXT_FETCHING_KEY,
  TEXT_GROUP_FAILED,
  TEXT_KEY_CHANGED,
  TEXT_OPAQUE,
  TEXT_RECIPIENT_FAILED,
  TEXT_UNREADABLE,
  type DisplayInputs,
} from './displayStep';
import { groupMessage, makeSender, recipientMessage, record, textB64 } from './testing/messages';

const SECRET = randomBytes(32);
const OTHER_SECRET = randomBytes(32);
const me = { deviceId: 'd-me', keys: generateDeviceKeys('BASE') };
const alice = makeSender('u-alice', 'd-alice');
const impostor = makeSender('u-alice', 'd-alice', 'impostor');

const registered = (sender: { deviceId: string; keys: { sigPublicKey: Uint8Array } }): ChannelDeviceKey => ({
  device_id: sender.deviceId,
  user_id: 'u',
  profile: 'BASE',
  kem_public_key_b64: '',
  sig_public_key_b64: base64Encode(sender.keys.sigPublicKey),
});

function inputs(deviceKeys: ChannelDeviceKey[] = [], secrets = new Map([[1, SECRET]])): DisplayInputs {
  return {
    epochSecrets: secrets,
    registeredKey: registeredKeyLookup(deviceKeys),
    myDeviceId: me.deviceId,
    myKemSecret: me.keys.kemSecretKey,
    checkPin: checkPinnedKey,
  };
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
  const mine = { deviceId: me.deviceId, kemPublicKey: me.keys.kemPublicKey };
  const stranger = { deviceId: 'd-stranger', kemPublicKey: generateDeviceKeys('BASE').kemPublicKey };

  it.each<[string, () => Message, ChannelDeviceKey[], string]>([
    [
      'a group message opens',
      () => groupMessage(alice, { id: 'm', text: 'hi all', secret: SECRET, counter: 3 }),
      [],
      'hi all',
    ],
    [
      'a group message checked against the registered key',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET }),
      [registered(alice)],
      'hi',
    ],
    [
      'a group message of an epoch whose secret is not held',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, epoch: 2 }),
      [],
      TEXT_FETCHING_KEY,
    ],
    [
      'a record counter other than the sealed one',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, counter: 2, recordCounter: 3 }),
      [],
      TEXT_GROUP_FAILED,
    ],
    [
      'a record counter outside the chain',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: SECRET, recordCounter: 1_000_001 }),
      [],
      TEXT_GROUP_FAILED,
    ],
    [
      'a message sealed under another secret',
      () => groupMessage(alice, { id: 'm', text: 'hi', secret: OTHER_SECRET }),
      [],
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
      [],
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
    const forged = groupMessage(impostor, { id: 'b', text: 'forged', secret: SECRET, counter: 1 });
    const forgedRecipient = recipientMessage(impostor, { id: 'c', text: 'x', recipients: [mine] });
    expect([first, forged, forgedRecipient, first].map((m) => renderMessage(m, inputs()))).toEqual([
      'first',
      TEXT_KEY_CHANGED,
      TEXT_KEY_CHANGED,
      'first',
    ]);
  });

  it('pins the envelope key of an unlisted device, then checks the registered key once it is listed', () => {
    expect(renderMessage(groupMessage(impostor, { id: 'a', text: 'early', secret: SECRET }), inputs())).toBe('early');
    const later = groupMessage(alice, { id: 'b', text: 'later', secret: SECRET, counter: 1 });
    expect(renderMessage(later, inputs([registered(alice)]))).toBe(TEXT_KEY_CHANGED);
  });

  it('makes no pin while the epoch secret is missing', () => {
    expect(renderMessage(groupMessage(impostor, { id: 'a', text: 'x', secret: SECRET }), inputs([], new Map()))).toBe(
      TEXT_FETCHING_KEY,
    );
    expect(renderMessage(groupMessage(alice, { id: 'b', text: 'real', secret: SECRET }), inputs())).toBe('real');
  });
});
