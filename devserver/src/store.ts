// The server's whole state, in memory, and every operation on it. Each operation takes the
// signed-in user and checks membership before it touches anything; a channel or workspace the
// user does not belong to answers 404, as if it did not exist.
import { randomBytes } from 'node:crypto';
import type { Clock } from './clock';
import { guarded } from './guard';
import { HttpError, badRequest, forbidden, notFound } from './http';
import { decoyHash, hashPassword, verifyPassword } from './passwords';
import {
  KEM_PUBLIC_KEY_BYTES,
  SIG_PUBLIC_KEY_BYTES,
  base64Field,
  emailField,
  intField,
  intQuery,
  isProfile,
  keyTextField,
  objectField,
  profileField,
  profileRank,
  storedObjectField,
  textField,
} from './validate';
import type {
  AuditEvent,
  AuthResult,
  Channel,
  ChannelDeviceKey,
  ChannelMember,
  EpochKeyRecord,
  FileEnvelope,
  FileRecord,
  Message,
  PolicyResult,
  Reaction,
  SecurityProfile,
  User,
  Workspace,
  WorkspaceStats,
} from '../../web/wire/records';

/** A server event or relayed call frame, pushed on the channel's realtime links. */
export type RealtimeFrame = { type: string } & Record<string, unknown>;

// ---- rows --------------------------------------------------------------------------------

interface UserRow extends User {
  passwordHash: string | null;
}

interface DeviceRow extends ChannelDeviceKey {
  name: string;
}

interface WorkspaceRow extends Workspace {
  members: Set<string>;
}

interface ChannelRow extends Channel {
  workspace_id: string;
  members: Set<string>;
  /** epoch → device id → the copy of that epoch's secret wrapped for the device */
  epochKeys: Map<number, Map<string, EpochKeyRecord>>;
}

interface MessageRow extends Message {
  /** When the sender's timer runs out, if it set one. */
  timerAt: number | null;
  /** When the ciphertext goes: the timer or the channel's retention limit, whichever is first. */
  expiresAt: number | null;
}

interface ReactionRow extends Reaction {
  user_id: string;
}

interface FileRow extends FileRecord {
  channel_id: string;
  data: Buffer;
}

interface AuditRow extends AuditEvent {
  workspace_id: string;
}

const MESSAGE_COUNTER_MAX = 1_000_000;
const MAX_EXPIRY_SECS = 365 * 24 * 3600;
// Longest wait node's timers accept; a later expiry is simply re-armed when it comes.
const MAX_TIMER_MS = 2_147_483_647;

const newId = (prefix: string) => `${prefix}_${randomBytes(9).toString('base64url').replace(/[-_]/g, 'x')}`;

const publicUser = (u: UserRow): User => ({ id: u.id, email: u.email, display_name: u.display_name });

export class Store {
  private users = new Map<string, UserRow>();
  private usersByEmail = new Map<string, UserRow>();
  private sessions = new Map<string, string>();
  private devices = new Map<string, DeviceRow>();
  private workspaces = new Map<string, WorkspaceRow>();
  private channels = new Map<string, ChannelRow>();
  private messages = new Map<string, MessageRow>();
  private messagesByChannel = new Map<string, MessageRow[]>();
  // A busy channel's history is megabytes of JSON: each record is written once, and the whole
  // answer is kept until the channel's messages change.
  private recordJson = new WeakMap<MessageRow, Buffer>();
  private historyAnswers = new Map<string, Buffer[]>();
  private files = new Map<string, FileRow>();
  private reactions = new Map<string, ReactionRow[]>();
  private audit: AuditRow[] = [];
  private expiryTimer: NodeJS.Timeout | null = null;

  constructor(
    private readonly clock: Clock,
    /** Receives every server event for a channel, to push on its realtime links. */
    private readonly publish: (channelId: string, frame: RealtimeFrame) => void,
  ) {}

  dispose(): void {
    if (this.expiryTimer) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
  }

  // ---- accounts and sessions ---------------------------------------------------------------

  async register(body: Record<string, unknown>): Promise<AuthResult> {
    const email = emailField(body.email);
    const displayName = textField(body.display_name, 'display_name', 100);
    const password = body.password;
    if (typeof password !== 'string' || password.length < 8) {
      throw badRequest('Password must be at least 8 characters');
    }
    if (password.length > 1024) throw badRequest('Password is too long');
    if (this.usersByEmail.has(email)) throw new HttpError(409, 'An account with this email already exists');
    const passwordHash = await hashPassword(password);
    // Checked again: another registration may have finished while the hash was computed.
    if (this.usersByEmail.has(email)) throw new HttpError(409, 'An account with this email already exists');
    const user = this.addUser(email, displayName, passwordHash);
    return { token: this.issueSession(user.id), user: publicUser(user) };
  }

  async login(body: Record<string, unknown>): Promise<AuthResult> {
    const password = typeof body.password === 'string' ? body.password : '';
    const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    const user = this.usersByEmail.get(email);
    const stored = user?.passwordHash ?? (await decoyHash());
    const ok = await verifyPassword(password, stored);
    if (!user || !user.passwordHash || !ok) throw new HttpError(401, 'Invalid email or password');
    return { token: this.issueSession(user.id), user: publicUser(user) };
  }

  /** An account vouched for by single sign-on or the directory: found by address, else made. */
  externalUser(email: string, displayName: string): User {
    const address = emailField(email);
    const existing = this.usersByEmail.get(address);
    return publicUser(existing ?? this.addUser(address, displayName.trim() || address, null));
  }

  /** A sign-in: a new session, noted in the audit log of every workspace the user belongs to. */
  issueSession(userId: string): string {
    const token = randomBytes(32).toString('base64url');
    this.sessions.set(token, userId);
    this.recordForMember(userId, 'user.signed_in', `user:${userId}`);
    return token;
  }

  userForToken(token: string): User | undefined {
    const id = this.sessions.get(token);
    const user = id === undefined ? undefined : this.users.get(id);
    return user && publicUser(user);
  }

  userByEmail(email: string): User | undefined {
    const user = this.usersByEmail.get(email.trim().toLowerCase());
    return user && publicUser(user);
  }

  private addUser(email: string, displayName: string, passwordHash: string | null): UserRow {
    const user: UserRow = { id: newId('u'), email, display_name: displayName, passwordHash };
    this.users.set(user.id, user);
    this.usersByEmail.set(email, user);
    return user;
  }

  // ---- devices -------------------------------------------------------------------------------

  createDevice(userId: string, body: Record<string, unknown>): { id: string } {
    const name = textField(body.name, 'name', 200);
    const profile = profileField(body.profile, 'profile');
    const kem = base64Field(body.kem_public_key_b64, 'kem_public_key_b64');
    const sig = base64Field(body.sig_public_key_b64, 'sig_public_key_b64');
    if (kem.length !== KEM_PUBLIC_KEY_BYTES[profile]) throw badRequest(`kem_public_key_b64 is not a ${profile} key`);
    if (sig.length !== SIG_PUBLIC_KEY_BYTES[profile]) throw badRequest(`sig_public_key_b64 is not a ${profile} key`);
    // A client whose page went away before the answer registers the same keys again: it gets the
    // device it already has. Only the account that registered them gets it back.
    for (const known of this.devices.values()) {
      if (
        known.user_id === userId &&
        known.kem_public_key_b64 === body.kem_public_key_b64 &&
        known.sig_public_key_b64 === body.sig_public_key_b64
      )
        return { id: known.device_id };
    }
    const device: DeviceRow = {
      device_id: newId('d'),
      user_id: userId,
      name,
      profile,
      kem_public_key_b64: body.kem_public_key_b64 as string,
      sig_public_key_b64: body.sig_public_key_b64 as string,
    };
    this.devices.set(device.device_id, device);
    this.recordForMember(userId, 'device.registered', `user:${userId}`);
    return { id: device.device_id };
  }

  devicesOf(userId: string): Array<{ id: string; name: string; profile: SecurityProfile; sig_public_key_b64: string }> {
    return [...this.devices.values()]
      .filter((d) => d.user_id === userId)
      .map((d) => ({ id: d.device_id, name: d.name, profile: d.profile, sig_public_key_b64: d.sig_public_key_b64 }));
  }

  /** Puts another signature key on record for a device, as a substituted key would look. */
  replaceDeviceSigKey(deviceId: string, sigPublicKeyB64?: string): { device_id: string; sig_public_key_b64: string } {
    const device = this.devices.get(deviceId);
    if (!device) throw notFound('Device not found');
    const key =
      sigPublicKeyB64 === undefined
        ? randomBytes(SIG_PUBLIC_KEY_BYTES[device.profile]).toString('base64')
        : (base64Field(sigPublicKeyB64, 'sig_public_key_b64'), sigPublicKeyB64);
    device.sig_public_key_b64 = key;
    return { device_id: device.device_id, sig_public_key_b64: key };
  }

  // ---- workspaces ----------------------------------------------------------------------------

  listWorkspaces(userId: string): Workspace[] {
    return [...this.workspaces.values()].filter((w) => w.members.has(userId)).map(workspaceRecord);
  }

  createWorkspace(userId: string, body: Record<string, unknown>): Workspace {
    const ws: WorkspaceRow = {
      id: newId('w'),
      name: textField(body.name, 'name'),
      min_profile: profileField(body.min_profile, 'min_profile', 'BASE'),
      owner_id: userId,
      members: new Set([userId]),
    };
    this.workspaces.set(ws.id, ws);
    this.record(ws.id, 'workspace.created', `workspace:${ws.id}`);
    return workspaceRecord(ws);
  }

  private workspaceFor(userId: string, workspaceId: string): WorkspaceRow {
    const ws = this.workspaces.get(workspaceId);
    if (!ws || !ws.members.has(userId)) throw notFound('Workspace not found');
    return ws;
  }

  private ownedWorkspace(userId: string, workspaceId: string): WorkspaceRow {
    const ws = this.workspaceFor(userId, workspaceId);
    if (ws.owner_id !== userId) throw forbidden('Only the workspace owner can do this');
    return ws;
  }

  // ---- channels and members ------------------------------------------------------------------

  listChannels(userId: string, workspaceId: string): Channel[] {
    this.workspaceFor(userId, workspaceId);
    return [...this.channels.values()]
      .filter((c) => c.workspace_id === workspaceId && c.members.has(userId))
      .map(channelRecord);
  }

  createChannel(userId: string, workspaceId: string, body: Record<string, unknown>): Channel {
    const ws = this.workspaceFor(userId, workspaceId);
    const kind = body.kind ?? 'public';
    if (kind !== 'public' && kind !== 'dm') throw badRequest('kind must be "public" or "dm"');
    const channel: ChannelRow = {
      id: newId('c'),
      name: textField(body.name, 'name', 2000),
      kind,
      min_profile: profileField(body.min_profile, 'min_profile', 'STRONG'),
      current_epoch: 1,
      created_by: userId,
      history_mode: 'full_history',
      max_retention_secs: 0,
      workspace_id: ws.id,
      members: new Set([userId]),
      epochKeys: new Map(),
    };
    this.channels.set(channel.id, channel);
    this.messagesByChannel.set(channel.id, []);
    this.record(ws.id, kind === 'dm' ? 'dm.created' : 'channel.created', `channel:${channel.id}`);
    return channelRecord(channel);
  }

  private channelFor(userId: string, channelId: string): ChannelRow {
    const channel = this.channels.get(channelId);
    if (!channel || !channel.members.has(userId)) throw notFound('Channel not found');
    return channel;
  }

  isChannelMember(userId: string, channelId: string): boolean {
    return this.channels.get(channelId)?.members.has(userId) ?? false;
  }

  channelMembers(userId: string, channelId: string): ChannelMember[] {
    const channel = this.channelFor(userId, channelId);
    return [...channel.members].map((id) => memberRecord(this.users.get(id)!));
  }

  /** Only the creator adds members: the creator is the one who shares the channel's key. */
  addChannelMember(userId: string, channelId: string, body: Record<string, unknown>): ChannelMember {
    const channel = this.channelFor(userId, channelId);
    if (channel.created_by !== userId) throw forbidden("Only the channel's creator can add members");
    const email = emailField(body.email);
    const member = this.usersByEmail.get(email);
    if (!member) throw notFound(`No account found for: ${email}`);
    if (!channel.members.has(member.id)) {
      channel.members.add(member.id);
      this.workspaces.get(channel.workspace_id)!.members.add(member.id);
      this.record(channel.workspace_id, 'member.added', `channel:${channel.id}`);
    }
    return memberRecord(member);
  }

  channelKeys(userId: string, channelId: string): ChannelDeviceKey[] {
    const channel = this.channelFor(userId, channelId);
    const keys: ChannelDeviceKey[] = [];
    for (const memberId of channel.members) {
      for (const d of this.devices.values()) {
        if (d.user_id === memberId) keys.push(deviceKeyRecord(d));
      }
    }
    return keys;
  }

  /** Test and development control over a channel's record; the client never changes these. */
  updateChannel(channelId: string, fields: Record<string, unknown>): Channel {
    const channel = this.channels.get(channelId);
    if (!channel) throw notFound('Channel not found');
    const next = { ...channel };
    if (fields.current_epoch !== undefined)
      next.current_epoch = intField(fields.current_epoch, 'current_epoch', 0, 2 ** 31);
    if (fields.history_mode !== undefined) next.history_mode = textField(fields.history_mode, 'history_mode');
    if (fields.max_retention_secs !== undefined) {
      next.max_retention_secs = intField(fields.max_retention_secs, 'max_retention_secs', 0, MAX_EXPIRY_SECS);
    }
    if (fields.min_profile !== undefined) next.min_profile = profileField(fields.min_profile, 'min_profile');
    Object.assign(channel, next);
    if (fields.max_retention_secs !== undefined) {
      for (const m of this.messagesByChannel.get(channel.id) ?? []) {
        if (m.state === 'active') m.expiresAt = this.expiryOf(channel, m);
      }
      this.sweepExpired();
    }
    return channelRecord(channel);
  }

  // ---- epoch keys ----------------------------------------------------------------------------

  /**
   * Only the creator distributes: it alone makes the channel's epoch secrets. `firstCopies` (the
   * request's If-None-Match: *) stores the copies only while the epoch has none, so no device
   * makes a second secret for an epoch that already has one.
   */
  distributeEpochKeys(
    userId: string,
    channelId: string,
    body: Record<string, unknown>,
    firstCopies = false,
  ): { stored: number } {
    const channel = this.channelFor(userId, channelId);
    if (channel.created_by !== userId) throw forbidden("Only the channel's creator can share its keys");
    const epoch = intField(body.epoch, 'epoch', 0, 2 ** 31);
    if (!Array.isArray(body.keys)) throw badRequest('keys must be a list');
    const memberDevices = new Set(this.channelKeys(userId, channelId).map((k) => k.device_id));
    const records = body.keys.map((item, i): EpochKeyRecord => {
      const r = objectField(item, `keys[${i}]`);
      const record: EpochKeyRecord = {
        device_id: keyTextField(r.device_id, `keys[${i}].device_id`),
        kem_ct_b64: keyTextField(r.kem_ct_b64, `keys[${i}].kem_ct_b64`),
        nonce_b64: keyTextField(r.nonce_b64, `keys[${i}].nonce_b64`),
        wrapped_b64: keyTextField(r.wrapped_b64, `keys[${i}].wrapped_b64`),
      };
      if (!memberDevices.has(record.device_id)) throw badRequest(`keys[${i}] is for a device outside this channel`);
      return record;
    });
    let slot = channel.epochKeys.get(epoch);
    if (firstCopies && slot && slot.size > 0) {
      throw new HttpError(412, `Epoch ${epoch} of this channel already has a key; a device that holds it shares it`);
    }
    if (!slot) channel.epochKeys.set(epoch, (slot = new Map()));
    for (const r of records) slot.set(r.device_id, r);
    this.record(channel.workspace_id, 'epoch_keys.distributed', `channel:${channel.id}`);
    return { stored: records.length };
  }

  /** Only the copies for the caller's own devices: a copy is of no use to anyone else. */
  epochKeys(userId: string, channelId: string, epochText: string | null): EpochKeyRecord[] {
    const channel = this.channelFor(userId, channelId);
    const epoch = intQuery(epochText, 'epoch', 0, 2 ** 31);
    const slot = channel.epochKeys.get(epoch);
    if (!slot) return [];
    return [...slot.values()].filter((r) => this.devices.get(r.device_id)?.user_id === userId);
  }

  // ---- messages ------------------------------------------------------------------------------

  /**
   * The channel's messages, newest first, each written as JSON: the entries of the answer's list.
   * They are kept apart, since a busy channel's whole answer can be longer than one string may be.
   */
  listMessagesJson(userId: string, channelId: string): readonly Buffer[] {
    this.channelFor(userId, channelId);
    let answer = this.historyAnswers.get(channelId);
    if (!answer) {
      const rows = this.messagesByChannel.get(channelId) ?? [];
      answer = [];
      for (let i = rows.length - 1; i >= 0; i--) {
        const row = rows[i]!;
        let json = this.recordJson.get(row);
        if (json === undefined) this.recordJson.set(row, (json = Buffer.from(JSON.stringify(messageRecord(row)))));
        answer.push(json);
      }
      this.historyAnswers.set(channelId, answer);
    }
    return answer;
  }

  /** Forgets the written history of a channel whose messages changed. */
  private messagesChanged(row: MessageRow): void {
    this.recordJson.delete(row);
    this.historyAnswers.delete(row.channel_id);
  }

  postMessage(userId: string, channelId: string, body: Record<string, unknown>): Message {
    const channel = this.channelFor(userId, channelId);
    const envelope = storedObjectField(body.envelope, 'envelope');
    const profile = profileField(body.profile, 'profile');
    const counter = intField(body.counter, 'counter', 0, MESSAGE_COUNTER_MAX);
    const expirySecs =
      body.expiry_secs === undefined || body.expiry_secs === null
        ? null
        : intField(body.expiry_secs, 'expiry_secs', 1, MAX_EXPIRY_SECS);
    const rule = this.profileRule(channel, profile);
    if (!rule.allowed) throw forbidden(rule.explanation);
    // The envelope names the epoch its sender sealed under; the record must say the same.
    const epoch =
      Number.isInteger(envelope.epoch) && (envelope.epoch as number) >= 0
        ? (envelope.epoch as number)
        : channel.current_epoch;
    // No secret exists past the current epoch, and readers ask for the key of every epoch they
    // see: a record naming a later one would only make them ask in vain.
    if (epoch > channel.current_epoch) {
      throw badRequest(`epoch ${epoch} is above this channel's current epoch ${channel.current_epoch}`);
    }
    const now = this.clock.now();
    const row: MessageRow = {
      id: newId('m'),
      channel_id: channel.id,
      sender_id: userId,
      epoch,
      counter,
      envelope,
      state: 'active',
      created_at: new Date(now).toISOString(),
      timerAt: expirySecs === null ? null : now + expirySecs * 1000,
      expiresAt: null,
    };
    row.expiresAt = this.expiryOf(channel, row);
    this.messages.set(row.id, row);
    this.messagesByChannel.get(channel.id)!.push(row);
    this.messagesChanged(row);
    this.publish(channel.id, { type: 'message', message: messageRecord(row) });
    this.armExpiry();
    return messageRecord(row);
  }

  /** The earlier of the sender's timer and the channel's retention limit. */
  private expiryOf(channel: ChannelRow, m: MessageRow): number | null {
    const retentionAt =
      channel.max_retention_secs > 0 ? Date.parse(m.created_at) + channel.max_retention_secs * 1000 : null;
    if (m.timerAt === null) return retentionAt;
    return retentionAt === null ? m.timerAt : Math.min(m.timerAt, retentionAt);
  }

  /** Removes a message's ciphertext, keeps its record as a tombstone and tells the channel. */
  deleteMessage(messageId: string, reason: 'expired' | 'deleted' = 'deleted'): void {
    const row = this.messages.get(messageId);
    if (!row) throw notFound('Message not found');
    if (row.state === 'server_ciphertext_deleted') return;
    row.envelope = { tombstone: true };
    row.state = 'server_ciphertext_deleted';
    this.messagesChanged(row);
    row.expiresAt = null;
    const channel = this.channels.get(row.channel_id)!;
    this.record(channel.workspace_id, `message.${reason}`, `channel:${channel.id}`);
    this.publish(channel.id, { type: 'message_deleted', message_id: row.id });
  }

  /** Deletes every message whose time is up; returns how many. */
  sweepExpired(): number {
    const now = this.clock.now();
    let count = 0;
    for (const row of this.messages.values()) {
      if (row.expiresAt !== null && row.expiresAt <= now) {
        this.deleteMessage(row.id, 'expired');
        count++;
      }
    }
    this.armExpiry();
    return count;
  }

  private armExpiry(): void {
    if (this.expiryTimer) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
    let next = Infinity;
    for (const row of this.messages.values()) if (row.expiresAt !== null && row.expiresAt < next) next = row.expiresAt;
    if (next === Infinity) return;
    const wait = Math.min(Math.max(next - this.clock.now(), 0), MAX_TIMER_MS);
    this.expiryTimer = setTimeout(
      guarded('expiry sweep', () => this.sweepExpired()),
      wait,
    );
    this.expiryTimer.unref();
  }

  policy(userId: string, channelId: string, requested: string | null): PolicyResult {
    const channel = this.channelFor(userId, channelId);
    if (!isProfile(requested)) throw badRequest('requested_profile must be one of BASE, STRONG, ULTRA');
    return this.profileRule(channel, requested);
  }

  /** A profile is admitted when it meets both the channel's minimum and its workspace's. */
  private profileRule(channel: ChannelRow, requested: SecurityProfile): PolicyResult {
    const wsMinimum = this.workspaces.get(channel.workspace_id)!.min_profile;
    const below: string[] = [];
    if (profileRank(requested) < profileRank(channel.min_profile)) {
      below.push(`this channel's minimum profile ${channel.min_profile}`);
    }
    if (profileRank(requested) < profileRank(wsMinimum)) below.push(`the workspace's minimum profile ${wsMinimum}`);
    if (below.length > 0) return { allowed: false, explanation: `${requested} is below ${below.join(' and ')}.` };
    return {
      allowed: true,
      explanation: `${requested} meets this channel's minimum profile ${channel.min_profile} and the workspace's minimum profile ${wsMinimum}.`,
    };
  }

  // ---- files -----------------------------------------------------------------------------------

  uploadFile(userId: string, channelId: string, body: Record<string, unknown>): FileRecord {
    const channel = this.channelFor(userId, channelId);
    // The envelope is the uploading client's own record: kept as it came, never read here.
    const envelope = storedObjectField(body.envelope, 'envelope') as unknown as FileEnvelope;
    const data = base64Field(body.ciphertext_b64, 'ciphertext_b64');
    const row: FileRow = { id: newId('f'), envelope, size_bytes: data.length, channel_id: channel.id, data };
    this.files.set(row.id, row);
    this.record(channel.workspace_id, 'file.uploaded', `channel:${channel.id}`);
    return fileRecord(row);
  }

  listFiles(userId: string, channelId: string): FileRecord[] {
    this.channelFor(userId, channelId);
    return [...this.files.values()].filter((f) => f.channel_id === channelId).map(fileRecord);
  }

  fileBytes(userId: string, fileId: string): Buffer {
    const file = this.files.get(fileId);
    if (!file || !this.isChannelMember(userId, file.channel_id)) throw notFound('File not found');
    return file.data;
  }

  // ---- reactions -------------------------------------------------------------------------------

  private messageFor(userId: string, messageId: string): MessageRow {
    const row = this.messages.get(messageId);
    if (!row || !this.isChannelMember(userId, row.channel_id)) throw notFound('Message not found');
    return row;
  }

  /** One reaction of each kind per person and message; adding it again changes nothing. */
  addReaction(userId: string, messageId: string, body: Record<string, unknown>): ReactionRow {
    const message = this.messageFor(userId, messageId);
    const emoji = textField(body.emoji, 'emoji', 64);
    const list = this.reactions.get(message.id) ?? [];
    let reaction = list.find((r) => r.user_id === userId && r.emoji === emoji);
    if (!reaction) {
      reaction = { message_id: message.id, emoji, user_id: userId };
      list.push(reaction);
      this.reactions.set(message.id, list);
      this.publish(message.channel_id, { type: 'reaction', message_id: message.id });
    }
    return { ...reaction };
  }

  removeReaction(userId: string, messageId: string, emoji: string): void {
    const message = this.messageFor(userId, messageId);
    const list = this.reactions.get(message.id) ?? [];
    const kept = list.filter((r) => !(r.user_id === userId && r.emoji === emoji));
    if (kept.length === list.length) return;
    this.reactions.set(message.id, kept);
    this.publish(message.channel_id, { type: 'reaction', message_id: message.id });
  }

  channelReactions(userId: string, channelId: string): ReactionRow[] {
    this.channelFor(userId, channelId);
    const out: ReactionRow[] = [];
    for (const m of this.messagesByChannel.get(channelId) ?? []) {
      for (const r of this.reactions.get(m.id) ?? []) out.push({ ...r });
    }
    return out;
  }

  // ---- administration --------------------------------------------------------------------------

  /** An event of a person rather than of a workspace: noted in each workspace they belong to. */
  private recordForMember(userId: string, eventType: string, scope: string): void {
    for (const ws of this.workspaces.values()) if (ws.members.has(userId)) this.record(ws.id, eventType, scope);
  }

  private record(workspaceId: string, eventType: string, scope: string): void {
    this.audit.push({
      id: newId('e'),
      created_at: this.clock.iso(),
      event_type: eventType,
      scope,
      workspace_id: workspaceId,
    });
  }

  workspaceStats(userId: string, workspaceId: string): WorkspaceStats {
    const ws = this.ownedWorkspace(userId, workspaceId);
    const channels = [...this.channels.values()].filter((c) => c.workspace_id === ws.id);
    const channelIds = new Set(channels.map((c) => c.id));
    const messages = channels.flatMap((c) => this.messagesByChannel.get(c.id) ?? []);
    const files = [...this.files.values()].filter((f) => channelIds.has(f.channel_id));
    const active = (list: MessageRow[]) => list.filter((m) => m.state === 'active').length;
    return {
      channels: channels.length,
      members: ws.members.size,
      devices: [...this.devices.values()].filter((d) => ws.members.has(d.user_id)).length,
      messages_active: active(messages),
      messages_deleted: messages.length - active(messages),
      files: files.length,
      file_bytes: files.reduce((sum, f) => sum + f.size_bytes, 0),
      audit_events: this.audit.filter((e) => e.workspace_id === ws.id).length,
      per_channel: channels.map((c) => ({
        id: c.id,
        name: c.name,
        messages: active(this.messagesByChannel.get(c.id) ?? []),
        members: c.members.size,
      })),
    };
  }

  /** The most recent events first, at most `limit` of them. */
  workspaceAudit(userId: string, workspaceId: string, limitText: string | null): AuditEvent[] {
    const ws = this.ownedWorkspace(userId, workspaceId);
    const limit = limitText === null ? 50 : intQuery(limitText, 'limit', 1, 1000);
    return this.audit
      .filter((e) => e.workspace_id === ws.id)
      .reverse()
      .slice(0, limit)
      .map(({ id, created_at, event_type, scope }) => ({ id, created_at, event_type, scope }));
  }
}

const workspaceRecord = (w: WorkspaceRow): Workspace => ({
  id: w.id,
  name: w.name,
  min_profile: w.min_profile,
  owner_id: w.owner_id,
});

const channelRecord = (c: ChannelRow): Channel => ({
  id: c.id,
  name: c.name,
  kind: c.kind,
  min_profile: c.min_profile,
  current_epoch: c.current_epoch,
  created_by: c.created_by,
  history_mode: c.history_mode,
  max_retention_secs: c.max_retention_secs,
});

const memberRecord = (u: UserRow): ChannelMember => ({ user_id: u.id, email: u.email, display_name: u.display_name });

const deviceKeyRecord = (d: DeviceRow): ChannelDeviceKey => ({
  device_id: d.device_id,
  user_id: d.user_id,
  profile: d.profile,
  kem_public_key_b64: d.kem_public_key_b64,
  sig_public_key_b64: d.sig_public_key_b64,
});

const messageRecord = (m: MessageRow): Message => ({
  id: m.id,
  channel_id: m.channel_id,
  sender_id: m.sender_id,
  epoch: m.epoch,
  counter: m.counter,
  envelope: m.envelope,
  state: m.state,
  created_at: m.created_at,
});

const fileRecord = (f: FileRow): FileRecord => ({ id: f.id, envelope: f.envelope, size_bytes: f.size_bytes });
