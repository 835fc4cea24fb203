import { describe, expect, it } from 'vitest';
import { generateDeviceKeys } from './identity';
import { utf8Decode } from './encodings';
import { messageAad } from './aead';
import type { SecurityProfile } from './postQuantum';
import {
  RecipientEnvelopeError,
  openRecipientEnvelope,
  type RecipientEnvelope,
  type RecipientOpenInput,
} from './recipientEnvelope';
import { signRecipientEnvelope, writeRecipientEnvelope } from './testing/recipientEnvelopeWriter';
import { signedEnvelopeBytes } from './signedBytes';

const sign = signRecipientEnvelope;

const signer = generateDeviceKeys('BASE');
const stranger = generateDeviceKeys('BASE');
const me = generateDeviceKeys('BASE');
const other = generateDeviceKeys('BASE');
const aadText = messageAad('c1', 'u1', 2, 5);

const envelope = writeRecipientEnvelope({
  profile: 'BASE',
  text: 'for your eyes',
  aad: aadText,
  recipients: [
    { deviceId: 'd-other', kemPublicKey: other.kemPublicKey },
    { deviceId: 'd-me', kemPublicKey: me.kemPublicKey },
  ],
  signer,
});

const input = (overrides: Partial<RecipientOpenInput> = {}): RecipientOpenInput => ({
  envelope: structuredClone(envelope),
  myDeviceId: 'd-me',
  myKemSecret: me.kemSecretKey,
  expectedAad: aadText,
  trustedSigPub: signer.sigPublicKey,
  ...overrides,
});

function outcome(open: () => string): string {
  try {
    return `opens: ${open()}`;
  } catch (err) {
    return err instanceof RecipientEnvelopeError ? err.message : 'error of a primitive';
  }
}

const changed = (change: (e: RecipientEnvelope) => unknown) => {
  const e = structuredClone(envelope);
  change(e);
  return e;
};

describe('openRecipientEnvelope', () => {
  it.each([
    ['BASE', 'u'],
    ['STRONG', 'ünïcödé 😀'],
    ['ULTRA', ''],
  ] as const)('opens a %s envelope addressed to this device', (profile, text) => {
    const keys = generateDeviceKeys(profile);
    const written = writeRecipientEnvelope({
      profile,
      text,
      aad: aadText,
      recipients: [{ deviceId: 7, kemPublicKey: keys.kemPublicKey }],
      signer: keys,
    });
    expect(openRecipientEnvelope({ envelope: written, myDeviceId: 7, myKemSecret: keys.kemSecretKey })).toBe(text);
  });

  it.each<[string, Partial<RecipientOpenInput>, string]>([
    ['an empty signature', { envelope: changed((e) => (e.sig_b64 = '')) }, 'missing signature'],
    [
      'a null signature',
      { envelope: changed((e) => ((e as { sig_b64: unknown }).sig_b64 = null)) },
      'missing signature',
    ],
    [
      'a trusted key that is a prefix of its own',
      { trustedSigPub: signer.sigPublicKey.subarray(0, 100) },
      'sender key does not match the registered device key',
    ],
    [
      'another trusted key',
      { trustedSigPub: stranger.sigPublicKey },
      'sender key does not match the registered device key',
    ],
    ['no trusted key', { trustedSigPub: undefined }, 'opens: for your eyes'],
    [
      'an altered covered member',
      { envelope: changed((e) => (e.sender.device_id = 'd9')) },
      'signature verification failed',
    ],
    [
      'an altered recipient entry',
      { envelope: changed((e) => (e.recipients[0]!.device_id = 'd9')) },
      'signature verification failed',
    ],
    [
      'reordered recipient entries',
      { envelope: changed((e) => e.recipients.reverse()) },
      'signature verification failed',
    ],
    [
      'a member added to an entry and to the envelope',
      { envelope: changed((e) => Object.assign(e.recipients[1]!, { note: 1 }) && Object.assign(e, { mode: 'x' })) },
      'opens: for your eyes',
    ],
    [
      'another expected message context',
      { expectedAad: messageAad('c1', 'u1', 2, 6) },
      'AAD does not match expected message context',
    ],
    ['no expected message context', { expectedAad: undefined }, 'opens: for your eyes'],
    ['another device id', { myDeviceId: 'd-none' }, 'not a recipient of this message'],
    ['a device id of another JSON type', { myDeviceId: 7 }, 'not a recipient of this message'],
    ['the key of another device under this id', { myKemSecret: other.kemSecretKey }, 'error of a primitive'],
    [
      'a signature of the wrong length',
      { envelope: changed((e) => (e.sig_b64 = 'AAAA')) },
      'signature verification failed',
    ],
    ['a signature that is not base64', { envelope: changed((e) => (e.sig_b64 = '**')) }, 'error of a primitive'],
    [
      'a profile that is not one',
      { envelope: changed((e) => (e.profile = 'Base' as SecurityProfile)) },
      'error of a primitive',
    ],
    [
      'no recipients member',
      { envelope: changed((e) => delete (e as Partial<RecipientEnvelope>).recipients) },
      'error of a primitive',
    ],
  ])('with %s', (_, overrides, expected) => {
    expect(outcome(() => openRecipientEnvelope(input(overrides)))).toBe(expected);
  });

  it('accepts a validly signed envelope for another message only when no context is expected', () => {
    const forCounter6 = writeRecipientEnvelope({
      profile: 'BASE',
      text: 'moved',
      aad: messageAad('c1', 'u1', 2, 6),
      recipients: [{ deviceId: 'd-me', kemPublicKey: me.kemPublicKey }],
      signer,
    });
    expect(outcome(() => openRecipientEnvelope(input({ envelope: forCounter6 })))).toBe(
      'AAD does not match expected message context',
    );
    expect(openRecipientEnvelope(input({ envelope: forCounter6, expectedAad: null }))).toBe('moved');
  });

  it('checks the signature and the context before it looks for this device', () => {
    const notForMe = writeRecipientEnvelope({
      profile: 'BASE',
      text: 'x',
      aad: aadText,
      recipients: [{ deviceId: 'd-other', kemPublicKey: other.kemPublicKey }],
      signer,
    });
    expect(outcome(() => openRecipientEnvelope(input({ envelope: notForMe })))).toBe('not a recipient of this message');
    expect(
      outcome(() => openRecipientEnvelope(input({ envelope: notForMe, trustedSigPub: stranger.sigPublicKey }))),
    ).toBe('sender key does not match the registered device key');
    expect(outcome(() => openRecipientEnvelope(input({ envelope: notForMe, expectedAad: 'other' })))).toBe(
      'AAD does not match expected message context',
    );
  });

  it('uses the first entry that names this device', () => {
    const twice = writeRecipientEnvelope({
      profile: 'BASE',
      text: 'first wins',
      aad: aadText,
      recipients: [
        { deviceId: 'd-me', kemPublicKey: me.kemPublicKey },
        { deviceId: 'd-me', kemPublicKey: other.kemPublicKey },
      ],
      signer,
    });
    expect(openRecipientEnvelope(input({ envelope: twice }))).toBe('first wins');
    const swapped = sign({ ...twice, recipients: [...twice.recipients].reverse() }, signer);
    expect(outcome(() => openRecipientEnvelope(input({ envelope: swapped })))).toBe('error of a primitive');
  });

  it('rebuilds the signed bytes in the recipient form', () => {
    const rebuilt = utf8Decode(
      signedEnvelopeBytes({
        sig_b64: 'S',
        recipients: [{ wrapped_cek_b64: 'W', extra: 1, device_id: 3, kem_ct_b64: 'K', wrap_nonce_b64: 'N' }, {}],
        content: { ct_b64: 'C', nonce_b64: 'n' },
        sender: { user_id: 'u', device_id: 'd' },
        alg: {},
        aad_b64: 'A',
        profile: 'BASE',
        v: 1.0,
        mode: 'ignored',
      }),
    );
    expect(rebuilt).toBe(
      '{"v":1,"profile":"BASE","alg":{},"sender":{"user_id":"u","device_id":"d"},"aad_b64":"A",' +
        '"content":{"nonce_b64":"n","ct_b64":"C"},' +
        '"recipients":[{"device_id":3,"kem_ct_b64":"K","wrap_nonce_b64":"N","wrapped_cek_b64":"W"},{}]}',
    );
  });
});
