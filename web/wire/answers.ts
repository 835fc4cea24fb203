// The shape checks of the server's answers. Every answer that a caller reads is checked here,
// where it enters, against the record it is typed as: a malformed answer fails its request like a
// refusal does, instead of reaching a screen that would throw while drawing it. An answer passes
// as it came (fields the client does not read are kept); envelopes are their senders' content
// and are checked where they are opened, one message or file at a time.
import type {
  AuditEvent,
  AuthResult,
  Channel,
  ChannelDeviceKey,
  ChannelMember,
  ChannelStats,
  EpochKeyRecord,
  FileEnvelope,
  FileRecord,
  Message,
  PolicyResult,
  Reaction,
  SecurityProfile,
  SsoMethods,
  User,
  Workspace,
  WorkspaceStats,
} from './records';

/** A successful answer that is not the record its operation promises. */
export class MalformedAnswerError extends Error {
  constructor(
    readonly field: string,
    expected: string,
  ) {
    super(`The server sent an answer this client cannot read (${field} is not ${expected})`);
    this.name = 'MalformedAnswerError';
  }
}

/** Checks a value found at `field` (a path such as "answer[2].user_id") and answers it typed. */
export type Decoder<T> = (value: unknown, field: string) => T;

const fail = (field: string, expected: string): never => {
  throw new MalformedAnswerError(field, expected);
};

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const text: Decoder<string> = (value, field) => (typeof value === 'string' ? value : fail(field, 'a text'));

const integer: Decoder<number> = (value, field) =>
  Number.isSafeInteger(value) ? (value as number) : fail(field, 'an integer');

const boolean: Decoder<boolean> = (value, field) => (typeof value === 'boolean' ? value : fail(field, 'true or false'));

const PROFILES: readonly unknown[] = ['BASE', 'STRONG', 'ULTRA'] satisfies SecurityProfile[];

const profile: Decoder<SecurityProfile> = (value, field) =>
  PROFILES.includes(value) ? (value as SecurityProfile) : fail(field, 'a security profile');

/** A JSON object, whatever its fields. */
const anyRecord: Decoder<Record<string, unknown>> = (value, field) =>
  isRecord(value) ? value : fail(field, 'a record');

const nullable =
  <T>(decode: Decoder<T>): Decoder<T | null> =>
  (value, field) =>
    value === null ? null : decode(value, field);

const optional =
  <T>(decode: Decoder<T>): Decoder<T | undefined> =>
  (value, field) =>
    value === undefined ? undefined : decode(value, field);

function record<T>(fields: { [K in keyof T]-?: Decoder<T[K]> }): Decoder<T> {
  // Listed once: a history's thousands of records are each checked against it.
  const checks = Object.entries(fields) as [string, Decoder<unknown>][];
  return (value, field) => {
    if (!isRecord(value)) return fail(field, 'a record');
    for (const [name, decode] of checks) decode(value[name], `${field}.${name}`);
    return value as T;
  };
}

function listOf<T>(decode: Decoder<T>): Decoder<T[]> {
  return (value, field) => {
    if (!Array.isArray(value)) return fail(field, 'a list');
    (value as unknown[]).forEach((entry, i) => decode(entry, `${field}[${i}]`));
    return value as T[];
  };
}

const user = record<User>({ id: text, email: text, display_name: text });

const workspace = record<Workspace>({ id: text, name: text, min_profile: profile, owner_id: text });

const channel = record<Channel>({
  id: text,
  name: text,
  // Any kind other than "dm" is listed as a channel.
  kind: text as Decoder<Channel['kind']>,
  min_profile: profile,
  current_epoch: integer,
  created_by: text,
  history_mode: text,
  // Missing or null means no limit.
  max_retention_secs: optional(nullable(integer)) as Decoder<number>,
});

const channelDeviceKey = record<ChannelDeviceKey>({
  device_id: text,
  user_id: text,
  profile,
  kem_public_key_b64: text,
  sig_public_key_b64: text,
});

const epochKeyRecord = record<EpochKeyRecord>({
  device_id: text,
  kem_ct_b64: text,
  nonce_b64: text,
  wrapped_b64: text,
});

const message = record<Message>({
  id: text,
  channel_id: text,
  sender_id: text,
  epoch: integer,
  counter: integer,
  envelope: nullable(anyRecord),
  // Any state other than "active" is shown as it is.
  state: text as Decoder<Message['state']>,
  created_at: text,
});

// Its fields are read, and checked, when the file is opened.
const fileEnvelope: Decoder<FileEnvelope> = (value, field) => anyRecord(value, field) as unknown as FileEnvelope;

const fileRecord = record<FileRecord>({
  id: text,
  envelope: fileEnvelope,
  size_bytes: integer,
});

const channelStats = record<ChannelStats>({ id: text, name: text, messages: integer, members: integer });

const statsCounts = record<Omit<WorkspaceStats, 'per_channel'>>({
  channels: integer,
  members: integer,
  devices: integer,
  messages_active: integer,
  messages_deleted: integer,
  files: integer,
  file_bytes: integer,
  audit_events: integer,
});

/** The counts must be there; a channel list that is not a list has always been shown as none. */
const workspaceStats: Decoder<WorkspaceStats> = (value, field) => {
  const stats = statsCounts(value, field) as Omit<WorkspaceStats, 'per_channel'> & { per_channel?: unknown };
  if (!Array.isArray(stats.per_channel)) return { ...stats, per_channel: [] };
  listOf(channelStats)(stats.per_channel, `${field}.per_channel`);
  return stats as WorkspaceStats;
};

/**
 * A post's answer: the stored record where it carries one. The post itself succeeded, so an
 * answer without a readable record only means the record comes later (over the link or with the
 * history), never a failure that would have the user send the message again.
 */
const postedMessage: Decoder<Message | undefined> = (value, field) => {
  try {
    return message(value, field);
  } catch (err) {
    if (err instanceof MalformedAnswerError) return undefined;
    throw err;
  }
};

/** The checks of each operation whose answer is read, by operation name. */
export const answers = {
  user,
  authResult: record<AuthResult>({ token: text, user }),
  // A method the answer leaves out is not offered.
  ssoMethods: record<SsoMethods>({
    oidc: optional(boolean) as Decoder<boolean>,
    ldap: optional(boolean) as Decoder<boolean>,
  }),
  token: record<{ token: string }>({ token: text }),
  id: record<{ id: string }>({ id: text }),
  ticket: record<{ ticket: string }>({ ticket: text }),
  workspace,
  workspaces: listOf(workspace),
  channel,
  channels: listOf(channel),
  channelMembers: listOf(record<ChannelMember>({ user_id: text, email: text, display_name: text })),
  channelKeys: listOf(channelDeviceKey),
  epochKeys: listOf(epochKeyRecord),
  message,
  messages: listOf(message),
  postedMessage,
  files: listOf(fileRecord),
  reactions: listOf(record<Reaction>({ message_id: text, emoji: text })),
  policy: record<PolicyResult>({ allowed: boolean, explanation: text }),
  workspaceStats,
  audit: listOf(record<AuditEvent>({ id: text, created_at: text, event_type: text, scope: text })),
} satisfies Record<string, Decoder<unknown>>;

/** Checks a whole answer; the field paths in the error start at "answer". */
export const checkAnswer = <T>(decode: Decoder<T>, value: unknown): T => decode(value, 'answer');
