// The bytes a message envelope's signature covers. They are rebuilt from the envelope's members in
// a fixed order, never taken from the received text, so member order, extra members and number
// spelling on the wire cannot change them.
import { utf8Encode, type Bytes } from './encodings';

type JsonObject = Record<string, unknown>;

const ALG_MEMBERS = ['kem', 'sig', 'aead', 'kdf'];
const SENDER_MEMBERS = ['user_id', 'device_id'];
const CONTENT_MEMBERS = ['nonce_b64', 'ct_b64'];
const RECIPIENT_ENTRY_MEMBERS = ['device_id', 'kem_ct_b64', 'wrap_nonce_b64', 'wrapped_cek_b64'];

function requireObject(value: unknown, what: string): JsonObject {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new TypeError(`envelope member ${what} must be an object`);
  }
  return value as JsonObject;
}

// Copies the named members that are present, in the given order; absent ones stay absent.
function copyMembers(into: JsonObject, from: JsonObject, names: readonly string[]): JsonObject {
  for (const name of names) {
    if (Object.prototype.hasOwnProperty.call(from, name)) into[name] = from[name];
  }
  return into;
}

// JSON.stringify of an object built in a fixed order writes exactly the compact form wanted:
// shortest round-trip numbers, lower-case \u escapes for controls and lone surrogates, and every
// other character (including "/", U+2028 and non-ASCII) as itself.
const encodeRebuilt = (rebuilt: JsonObject): Bytes => utf8Encode(JSON.stringify(rebuilt));

export function groupSignedBytes(envelope: object): Bytes {
  const env = envelope as JsonObject;
  const alg = requireObject(env.alg, 'alg');
  const sender = requireObject(env.sender, 'sender');
  const content = requireObject(env.content, 'content');
  const out: JsonObject = {};
  copyMembers(out, env, ['v', 'mode', 'profile']);
  out.alg = copyMembers({}, alg, ALG_MEMBERS);
  out.sender = copyMembers({}, sender, SENDER_MEMBERS);
  copyMembers(out, env, ['channel_id', 'epoch', 'counter', 'aad_b64']);
  out.content = copyMembers({}, content, CONTENT_MEMBERS);
  copyMembers(out, env, ['sender_sig_pub_b64']);
  return encodeRebuilt(out);
}

export function recipientSignedBytes(envelope: object): Bytes {
  const env = envelope as JsonObject;
  const alg = requireObject(env.alg, 'alg');
  const sender = requireObject(env.sender, 'sender');
  const content = requireObject(env.content, 'content');
  if (!Array.isArray(env.recipients)) throw new TypeError('envelope member recipients must be an array');
  const out: JsonObject = {};
  copyMembers(out, env, ['v', 'profile']);
  out.alg = copyMembers({}, alg, ALG_MEMBERS);
  out.sender = copyMembers({}, sender, SENDER_MEMBERS);
  copyMembers(out, env, ['aad_b64']);
  out.content = copyMembers({}, content, CONTENT_MEMBERS);
  out.recipients = env.recipients.map((entry, i) =>
    copyMembers({}, requireObject(entry, `recipients[${i}]`), RECIPIENT_ENTRY_MEMBERS),
  );
  copyMembers(out, env, ['sender_sig_pub_b64']);
  return encodeRebuilt(out);
}

/** Signed bytes of a group envelope, or of a recipient envelope (one whose `recipients` is a list). */
export function signedEnvelopeBytes(envelope: object): Bytes {
  return Array.isArray((envelope as JsonObject).recipients)
    ? recipientSignedBytes(envelope)
    : groupSignedBytes(envelope);
}
