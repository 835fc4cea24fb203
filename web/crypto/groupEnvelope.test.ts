import { hkdfSync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  GROUP_COUNTER_MAX,
  checkGroupCounter,
  envelopeMatchesRecord,
  GroupChainWalker,
  GroupEnvelopeError,
  groupMessageKey,
  openGroupMessage,
  openGroupMessageAsync,
  sealGroupMessage,
  type GroupEnvelope,
  type GroupSealInput,
} from './groupEnvelope';
import { generateDeviceKeys } from './identity';
import { base64Decode, base64Encode, randomBytes, utf8Decode, utf8Encode } from './encodings';
import { messageAad } from './aead';
import { dsaSign, type SecurityProfile } from './postQuantum';
import { signedEnvelopeBytes } from './signedBytes';

// HKDF from node's own crypto, independent of the code under test.
const hkdf = (ikm: Uint8Array, label: string, context: string) =>
  new Uint8Array(hkdfSync('sha256', ikm, new Uint8Array(0), Buffer.from(`${label}\0${context}`), 32));

const secret = randomBytes(32);
const sender = generateDeviceKeys('BASE');
const otherSender = generateDeviceKeys('BASE');

function sealInput(overrides: Partial<GroupSealInput> = {}): GroupSealInput {
  const base = { channelId: 'c1', epoch: 2, senderDeviceId: 'd1', counter: 5 };
  const merged = { ...base, ...overrides };
  return {
    profile: 'BASE',
    plaintext: 'hello, group',
    senderUserId: 'u1',
    senderSigSecret: sender.sigSecretKey,
    senderSigPublic: sender.sigPublicKey,
    messageKey: groupMessageKey(secret, merged.channelId, merged.epoch, merged.senderDeviceId, merged.counter),
    ...merged,
  };
}

const sealed = sealGroupMessage(sealInput());
const key = sealInput().messageKey;
const clone = (): GroupEnvelope => structuredClone(sealed);
// Signs a changed envelope again, as a sender that wrote it that way would have.
const resign = (e: GroupEnvelope) => {
  e.sig_b64 = base64Encode(dsaSign('BASE', signedEnvelopeBytes(e), sender.sigSecretKey));
};

function outcome(open: () => string): string {
  try {
    return `opens: ${open()}`;
  } catch (err) {
    return err instanceof GroupEnvelopeError ? err.message : 'error of a primitive';
  }
}

async function outcomeAsync(open: () => Promise<string>): Promise<string> {
  try {
    return `opens: ${await open()}`;
  } catch (err) {
    return err instanceof GroupEnvelopeError ? err.message : 'error of a primitive';
  }
}

describe('groupMessageKey', () => {
  it('walks the chain from its first key, one step per counter', () => {
    const first = hkdf(secret, 'velmio/v1/group-chain-init', 'c1|2|d1');
    expect(groupMessageKey(secret, 'c1', 2, 'd1', 0)).toEqual(hkdf(first, 'velmio/v1/group-message-key', ''));
    const third = hkdf(hkdf(first, 'velmio/v1/group-chain-next', ''), 'velmio/v1/group-chain-next', '');
    expect(groupMessageKey(secret, 'c1', 2, 'd1', 2)).toEqual(hkdf(third, 'velmio/v1/group-message-key', ''));
  });

  it.each([
    ['another sender device of the same user', 'c1', 2, 'd2'],
    ['another channel', 'c2', 2, 'd1'],
    ['another epoch', 'c1', 3, 'd1'],
  ])('gives a different key for %s', (_, channelId, epoch, deviceId) => {
    expect(groupMessageKey(secret, channelId, epoch, deviceId, 4)).not.toEqual(
      groupMessageKey(secret, 'c1', 2, 'd1', 4),
    );
  });

  it.each([
    [1000001, '1000001'],
    [-1, '-1'],
    [2.5, '2.5'],
    ['7', '7'],
    [undefined, 'undefined'],
    [Number.NaN, 'NaN'],
  ])('refuses the counter %j with a range error that shows it', (counter, shown) => {
    const call = () => groupMessageKey(secret, 'c1', 2, 'd1', counter as number);
    expect(call).toThrow(RangeError);
    expect(call).toThrow(
      `group counter must be a small sequential integer in [0, 1000000] (got ${shown}); ` +
        'use a per-(channel,epoch,device) sequence, not a timestamp',
    );
  });

  // A million chain steps: slow by nature, so it gets room on a busy machine.
  // The bounds themselves, without walking a million chain steps (half a minute on a busy machine).
  it.each([
    [0, true],
    [GROUP_COUNTER_MAX, true],
    [GROUP_COUNTER_MAX + 1, false],
    [-1, false],
    [1.5, false],
    [Number.NaN, false],
    ['3', false],
  ])('takes counter %s: %s', (counter, accepted) => {
    if (accepted) expect(() => checkGroupCounter(counter)).not.toThrow();
    else expect(() => checkGroupCounter(counter)).toThrow(RangeError);
  });

  it('resumes a walk where it stopped and restarts it for a lower counter, with the same keys', () => {
    const walker = new GroupChainWalker(secret, 'c1', 2, 'd1');
    for (const counter of [0, 3, 3, 10, 4, 0, 12]) {
      expect(walker.messageKey(counter)).toEqual(groupMessageKey(secret, 'c1', 2, 'd1', counter));
    }
    expect(walker.counter).toBe(12);
    expect(() => walker.messageKey(GROUP_COUNTER_MAX + 1)).toThrow(RangeError);
  });
});

describe('sealGroupMessage', () => {
  it.each([
    ['BASE', 'ML-KEM-512', 'ML-DSA-44', 1312, 2420],
    ['STRONG', 'ML-KEM-768', 'ML-DSA-65', 1952, 3309],
    ['ULTRA', 'ML-KEM-1024', 'ML-DSA-87', 2592, 4627],
  ] as const)('writes a signed %s envelope in the fixed member order', (profile, kem, sig, pubLength, sigLength) => {
    const keys = generateDeviceKeys(profile as SecurityProfile);
    const envelope = sealGroupMessage(
      sealInput({
        profile,
        senderSigSecret: keys.sigSecretKey,
        senderSigPublic: keys.sigPublicKey,
        plaintext: 'héllo',
      }),
    );
    expect(Object.keys(envelope)).toEqual([
      'v',
      'mode',
      'profile',
      'alg',
      'sender',
      'channel_id',
      'epoch',
      'counter',
      'aad_b64',
      'content',
      'sender_sig_pub_b64',
      'sig_b64',
    ]);
    expect(envelope).toMatchObject({
      v: 1,
      mode: 'group',
      profile,
      alg: { kem, sig, aead: 'AES-256-GCM', kdf: 'HKDF-SHA256' },
      sender: { user_id: 'u1', device_id: 'd1' },
      channel_id: 'c1',
      epoch: 2,
      counter: 5,
    });
    expect(Object.keys(envelope.alg)).toEqual(['kem', 'sig', 'aead', 'kdf']);
    expect(Object.keys(envelope.content)).toEqual(['nonce_b64', 'ct_b64']);
    expect(utf8Decode(base64Decode(envelope.aad_b64))).toBe('velmio/v1|ch:c1|snd:u1|ep:2|ctr:5');
    expect(base64Decode(envelope.content.nonce_b64).length).toBe(12);
    expect(base64Decode(envelope.content.ct_b64).length).toBe(utf8Encode('héllo').length + 16);
    expect(base64Decode(envelope.sender_sig_pub_b64).length).toBe(pubLength);
    expect(base64Decode(envelope.sig_b64).length).toBe(sigLength);
    expect(openGroupMessage(envelope, key, keys.sigPublicKey)).toBe('héllo');
  });

  it('differs on every seal of the same input, and both open', () => {
    const again = sealGroupMessage(sealInput());
    expect(again.content.nonce_b64).not.toBe(sealed.content.nonce_b64);
    expect(again.content.ct_b64).not.toBe(sealed.content.ct_b64);
    expect(again.sig_b64).not.toBe(sealed.sig_b64);
    expect(openGroupMessage(again, key)).toBe('hello, group');
    expect(openGroupMessage(sealed, key)).toBe('hello, group');
  });

  it.each([
    ['the empty text', ''],
    ['text beyond the Basic Multilingual Plane', '𝄞 music 😀 and 中文'],
  ])('round-trips %s', (_, text) => {
    const envelope = sealGroupMessage(sealInput({ plaintext: text }));
    if (text === '') expect(base64Decode(envelope.content.ct_b64).length).toBe(16);
    expect(openGroupMessage(envelope, key)).toBe(text);
  });

  it('keeps identifiers with the JSON type they were given', () => {
    const envelope = sealGroupMessage(sealInput({ senderUserId: 17, senderDeviceId: 23, channelId: 31 }));
    expect(JSON.stringify(envelope)).toContain('"sender":{"user_id":17,"device_id":23},"channel_id":31,');
    expect(openGroupMessage(envelope, groupMessageKey(secret, 31, 2, 23, 5))).toBe('hello, group');
  });
});

describe('openGroupMessage', () => {
  const otherKeyEnvelope = sealGroupMessage(
    sealInput({ senderSigSecret: otherSender.sigSecretKey, senderSigPublic: otherSender.sigPublicKey }),
  );

  it.each<[string, (e: GroupEnvelope) => unknown, Uint8Array | undefined, string]>([
    ['an empty signature', (e) => (e.sig_b64 = ''), undefined, 'missing signature'],
    [
      'a null signature, with a mismatching key',
      (e) => ((e as { sig_b64: unknown }).sig_b64 = null),
      otherSender.sigPublicKey,
      'missing signature',
    ],
    ['no signature member', (e) => delete (e as Partial<GroupEnvelope>).sig_b64, undefined, 'missing signature'],
    [
      'another registered key',
      () => {},
      otherSender.sigPublicKey,
      'sender key does not match the registered device key',
    ],
    [
      'a registered key that differs in length only',
      () => {},
      sender.sigPublicKey.subarray(0, 1000),
      'sender key does not match the registered device key',
    ],
    [
      'a garbage signature and another registered key',
      (e) => (e.sig_b64 = 'AAAA'),
      otherSender.sigPublicKey,
      'sender key does not match the registered device key',
    ],
    ['a signature of the wrong length', (e) => (e.sig_b64 = 'AAAA'), undefined, 'signature verification failed'],
    ['another alg name', (e) => (e.alg.kem = 'ML-KEM-768'), undefined, 'signature verification failed'],
    [
      'an alg name left out',
      (e) => delete (e.alg as Partial<GroupEnvelope['alg']>).kdf,
      undefined,
      'signature verification failed',
    ],
    ['another channel_id', (e) => (e.channel_id = 'c2'), undefined, 'signature verification failed'],
    ['the channel_id as a number', (e) => (e.channel_id = 1), undefined, 'signature verification failed'],
    ['another epoch', (e) => (e.epoch = 3), undefined, 'signature verification failed'],
    ['another counter', (e) => (e.counter = 6), undefined, 'signature verification failed'],
    ['another version', (e) => (e.v = 2), undefined, 'signature verification failed'],
    ['another mode', (e) => (e.mode = 'groups' as 'group'), undefined, 'signature verification failed'],
    ['another sender user', (e) => (e.sender.user_id = 'u2'), undefined, 'signature verification failed'],
    ['another sender device', (e) => (e.sender.device_id = 'd2'), undefined, 'signature verification failed'],
    [
      'another aad_b64',
      (e) => (e.aad_b64 = base64Encode(utf8Encode(messageAad('c1', 'u1', 2, 6)))),
      undefined,
      'signature verification failed',
    ],
    [
      'an altered ciphertext',
      (e) => (e.content.ct_b64 = base64Encode(base64Decode(e.content.ct_b64).map((b) => b ^ 1))),
      undefined,
      'signature verification failed',
    ],
    [
      'another valid key in sender_sig_pub_b64',
      (e) => (e.sender_sig_pub_b64 = base64Encode(otherSender.sigPublicKey)),
      undefined,
      'signature verification failed',
    ],
    [
      'members added at every level',
      (e) =>
        Object.assign(e, {
          extra: [1],
          alg: { ...e.alg, x: 1 },
          content: { ...e.content, y: null },
          sender: { ...e.sender, z: 'z' },
        }),
      undefined,
      'opens: hello, group',
    ],
    ['the registered key equal to its own', () => {}, sender.sigPublicKey, 'opens: hello, group'],
  ])('with %s', async (_, change, registered, expected) => {
    const envelope = clone();
    change(envelope);
    expect(outcome(() => openGroupMessage(envelope, key, registered))).toBe(expected);
    // The platform's path (here AES-GCM; ML-DSA where the platform has it) answers the same.
    expect(await outcomeAsync(() => openGroupMessageAsync(envelope, key, registered))).toBe(expected);
  });

  it('fails decryption with a wrong message key through the platform too', async () => {
    const envelope = clone();
    const wrongKey = randomBytes(32);
    const expected = 'decryption failed (wrong epoch secret / key, or tampering)';
    expect(outcome(() => openGroupMessage(envelope, wrongKey))).toBe(expected);
    expect(await outcomeAsync(() => openGroupMessageAsync(envelope, wrongKey))).toBe(expected);
  });

  it('verifies with the envelope own key when no key is registered', () => {
    expect(openGroupMessage(otherKeyEnvelope, key)).toBe('hello, group');
    expect(outcome(() => openGroupMessage(otherKeyEnvelope, key, sender.sigPublicKey))).toBe(
      'sender key does not match the registered device key',
    );
  });

  it('reads the envelope as sent, whatever the member order and number spelling on the wire', () => {
    const text = JSON.stringify(sealed);
    const reordered = JSON.parse(
      JSON.stringify(Object.fromEntries(Object.entries(JSON.parse(text)).reverse())).replace(
        '"epoch":2',
        '"epoch":2.0',
      ),
    );
    expect(JSON.stringify(reordered).indexOf('"sig_b64"')).toBeLessThan(JSON.stringify(reordered).indexOf('"v"'));
    expect(openGroupMessage(reordered, key)).toBe('hello, group');
    expect(JSON.parse(text.replace('"epoch":2,', '"epoch":2.0,')).epoch).toBe(2);
  });

  it.each([
    ['another epoch secret', groupMessageKey(randomBytes(32), 'c1', 2, 'd1', 5)],
    ['another counter', groupMessageKey(secret, 'c1', 2, 'd1', 6)],
    ['another sender device', groupMessageKey(secret, 'c1', 2, 'd2', 5)],
    ['a key of the wrong length', new Uint8Array(16)],
  ])('fails to decrypt with the message key of %s', (_, wrongKey) => {
    expect(outcome(() => openGroupMessage(sealed, wrongKey))).toBe(
      'decryption failed (wrong epoch secret / key, or tampering)',
    );
  });

  it('uses the associated data the envelope carries, without comparing it with the record', () => {
    const envelope = sealGroupMessage({ ...sealInput(), counter: 99, channelId: 'c9' });
    expect(utf8Decode(base64Decode(envelope.aad_b64))).toBe('velmio/v1|ch:c9|snd:u1|ep:2|ctr:99');
    expect(openGroupMessage(envelope, key)).toBe('hello, group');
  });

  it.each<[string, (e: GroupEnvelope) => unknown]>([
    ['a sender key that is not base64', (e) => (e.sender_sig_pub_b64 = 'not base64!')],
    ['a signature that is not base64', (e) => (e.sig_b64 = '**')],
    ['signed associated data that is not base64', (e) => ((e.aad_b64 = '**'), resign(e))],
    ['no alg object', (e) => delete (e as Partial<GroupEnvelope>).alg],
    ['a null sender', (e) => ((e as { sender: unknown }).sender = null)],
    ['content that is not an object', (e) => ((e as { content: unknown }).content = 'x')],
    ['a profile that is not one', (e) => (e.profile = 'base' as SecurityProfile)],
    [
      'an own key of the wrong length for the profile',
      (e) => (e.sender_sig_pub_b64 = base64Encode(new Uint8Array(1952))),
    ],
  ])('ends with the error of a primitive on %s', (_, change) => {
    const envelope = clone();
    change(envelope);
    expect(outcome(() => openGroupMessage(envelope, key))).toBe('error of a primitive');
  });
});

describe('signedEnvelopeBytes', () => {
  it('rebuilds compact JSON in the fixed order, with the platform writer escaping and numbers', () => {
    const received = {
      extra_first: 'not covered',
      sig_b64: 'SIG',
      sender_sig_pub_b64: 'PUB',
      content: { ct_b64: 'CT', extra: true, nonce_b64: 'N' },
      aad_b64: 'AAD',
      counter: 5,
      epoch: JSON.parse('2.0') as number,
      channel_id: null,
      sender: { device_id: 7, user_id: 'q"\\\b\f\n\r\t\u0001\u001f\ud800é/\u2028😀' },
      alg: { kdf: 'HKDF-SHA256', kem: 'ML-KEM-512', sig: 'ML-DSA-44' },
      profile: 'BASE',
      v: 1,
    };
    const expected =
      String.raw`{"v":1,"profile":"BASE","alg":{"kem":"ML-KEM-512","sig":"ML-DSA-44","kdf":"HKDF-SHA256"},` +
      String.raw`"sender":{"user_id":"q\"\\\b\f\n\r\t\u0001\u001f\ud800é/` +
      '\u2028😀' +
      String.raw`","device_id":7},"channel_id":null,"epoch":2,"counter":5,"aad_b64":"AAD",` +
      String.raw`"content":{"nonce_b64":"N","ct_b64":"CT"},"sender_sig_pub_b64":"PUB"}`;
    const bytes = signedEnvelopeBytes(received);
    expect(utf8Decode(bytes)).toBe(expected);
    expect(bytes).toEqual(utf8Encode(expected));
  });
});

describe('envelopeMatchesRecord', () => {
  // The record the sealed envelope (channel c1, user u1, epoch 2, counter 5) was posted as.
  const record = { channel_id: 'c1', sender_id: 'u1', epoch: 2, counter: 5 };

  it.each<[string, boolean, () => unknown]>([
    ['the envelope as sealed', true, () => clone()],
    ['an epoch received as 2.0', true, () => JSON.parse(JSON.stringify(clone()).replace('"epoch":2', '"epoch":2.0'))],
    ['no envelope', false, () => null],
    ['no sender', false, () => ({ ...clone(), sender: undefined })],
    ['a channel id of another JSON type', false, () => ({ ...clone(), channel_id: 1 })],
    ['associated data that is not base64', false, () => ({ ...clone(), aad_b64: 'not*base64' })],
    ['no associated data', false, () => ({ ...clone(), aad_b64: undefined })],
  ])('%s: matches %s', (_, matches, envelope) => {
    expect(envelopeMatchesRecord(envelope(), record)).toBe(matches);
  });
});
