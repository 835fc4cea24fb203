// One operation per REST endpoint of the server, and the records that travel through them.
import { apiRequest } from './client';

export type SecurityProfile = 'BASE' | 'STRONG' | 'ULTRA';

export interface User {
  id: string;
  email: string;
  display_name: string;
}

export interface AuthResult {
  token: string;
  user: User;
}

export interface SsoMethods {
  oidc: boolean;
  ldap: boolean;
}

export interface Workspace {
  id: string;
  name: string;
  min_profile: SecurityProfile;
  owner_id: string;
}

export interface Channel {
  id: string;
  name: string;
  kind: string;
  min_profile: SecurityProfile;
  current_epoch: number;
  created_by: string;
  history_mode: string;
  max_retention_secs: number;
}

export interface ChannelMember {
  user_id: string;
  email: string;
  display_name: string;
}

export interface ChannelDeviceKey {
  device_id: string;
  user_id: string;
  profile: SecurityProfile;
  kem_public_key_b64: string;
  sig_public_key_b64: string;
}

export interface EpochKeyRecord {
  device_id: string;
  kem_ct_b64: string;
  nonce_b64: string;
  wrapped_b64: string;
}

/** An envelope as posted by its sender; the channel view tells the kinds apart by their fields. */
export type MessageEnvelope = Record<string, unknown> | null;

export interface Message {
  id: string;
  channel_id: string;
  sender_id: string;
  epoch: number;
  counter: number;
  envelope: MessageEnvelope;
  state: string;
  created_at: string;
}

export interface FileEnvelopeRecord {
  v: number;
  aead: string;
  file_ref_b64: string;
  size: number;
  enc_filename: string;
  wrapped_key: string;
}

export interface FileRecord {
  id: string;
  envelope: FileEnvelopeRecord;
  size_bytes: number;
}

export interface Reaction {
  message_id: string;
  emoji: string;
}

export interface PolicyResult {
  allowed: boolean;
  explanation: string;
}

export interface ChannelStats {
  id: string;
  name: string;
  messages: number;
  members: number;
}

export interface WorkspaceStats {
  channels: number;
  members: number;
  devices: number;
  messages_active: number;
  messages_deleted: number;
  files: number;
  file_bytes: number;
  audit_events: number;
  per_channel: ChannelStats[];
}

export interface AuditEvent {
  id: string;
  created_at: string;
  event_type: string;
  scope: string;
}

// Server identifiers and other values are encoded before they enter a path or a query, so a
// value holding "/", "?", "#" or "&" can never address another endpoint.
const seg = (value: string | number) => encodeURIComponent(String(value));
const query = (fields: Record<string, string | number>) =>
  new URLSearchParams(Object.entries(fields).map(([k, v]) => [k, String(v)])).toString();

export const api = {
  register: (email: string, displayName: string, password: string) =>
    apiRequest<AuthResult>('POST', '/auth/register', { email, display_name: displayName, password }),
  login: (email: string, password: string) => apiRequest<AuthResult>('POST', '/auth/login', { email, password }),
  me: () => apiRequest<User>('GET', '/me'),
  ssoMethods: () => apiRequest<SsoMethods>('GET', '/auth/sso/methods'),
  ldapLogin: (username: string, password: string) =>
    apiRequest<{ token: string }>('POST', '/auth/ldap/login', { username, password }),
  createDevice: (name: string, profile: SecurityProfile, kemPublicKeyB64: string, sigPublicKeyB64: string) =>
    apiRequest<{ id: string }>('POST', '/devices', {
      name,
      profile,
      kem_public_key_b64: kemPublicKeyB64,
      sig_public_key_b64: sigPublicKeyB64,
    }),
  channelKeys: (channelId: string) => apiRequest<ChannelDeviceKey[]>('GET', `/channels/${seg(channelId)}/keys`),
  addChannelMember: (channelId: string, email: string) =>
    apiRequest<unknown>('POST', `/channels/${seg(channelId)}/members`, { email }),
  distributeEpochKeys: (channelId: string, epoch: number, keys: EpochKeyRecord[]) =>
    apiRequest<unknown>('POST', `/channels/${seg(channelId)}/epoch-keys`, { epoch, keys }),
  epochKeys: (channelId: string, epoch: number) =>
    apiRequest<EpochKeyRecord[]>('GET', `/channels/${seg(channelId)}/epoch-keys?${query({ epoch })}`),
  listWorkspaces: () => apiRequest<Workspace[]>('GET', '/workspaces'),
  createWorkspace: (name: string, minProfile: SecurityProfile = 'BASE') =>
    apiRequest<Workspace>('POST', '/workspaces', { name, min_profile: minProfile }),
  listChannels: (workspaceId: string) => apiRequest<Channel[]>('GET', `/workspaces/${seg(workspaceId)}/channels`),
  createChannel: (workspaceId: string, name: string, minProfile: SecurityProfile = 'STRONG', kind = 'public') =>
    apiRequest<Channel>('POST', `/workspaces/${seg(workspaceId)}/channels`, { name, min_profile: minProfile, kind }),
  channelMembers: (channelId: string) => apiRequest<ChannelMember[]>('GET', `/channels/${seg(channelId)}/members`),
  wsTicket: () => apiRequest<{ ticket: string }>('POST', '/ws-ticket'),
  listMessages: (channelId: string) => apiRequest<Message[]>('GET', `/channels/${seg(channelId)}/messages`),
  postMessage: (channelId: string, envelope: object, profile: SecurityProfile, counter: number, expirySecs?: number) =>
    apiRequest<unknown>('POST', `/channels/${seg(channelId)}/messages`, {
      envelope,
      profile,
      counter,
      expiry_secs: expirySecs,
    }),
  policy: (channelId: string, requestedProfile: SecurityProfile) =>
    apiRequest<PolicyResult>(
      'GET',
      `/channels/${seg(channelId)}/policy?${query({ requested_profile: requestedProfile })}`,
    ),
  uploadFile: (channelId: string, envelope: FileEnvelopeRecord, ciphertextB64: string) =>
    apiRequest<unknown>('POST', `/channels/${seg(channelId)}/files`, { envelope, ciphertext_b64: ciphertextB64 }),
  listFiles: (channelId: string) => apiRequest<FileRecord[]>('GET', `/channels/${seg(channelId)}/files`),
  addReaction: (messageId: string, emoji: string) =>
    apiRequest<unknown>('POST', `/messages/${seg(messageId)}/reactions`, { emoji }),
  removeReaction: (messageId: string, emoji: string) =>
    apiRequest<unknown>('DELETE', `/messages/${seg(messageId)}/reactions/${seg(emoji)}`),
  channelReactions: (channelId: string) => apiRequest<Reaction[]>('GET', `/channels/${seg(channelId)}/reactions`),
  workspaceStats: (workspaceId: string) => apiRequest<WorkspaceStats>('GET', `/workspaces/${seg(workspaceId)}/stats`),
  workspaceAudit: (workspaceId: string, limit = 50) =>
    apiRequest<AuditEvent[]>('GET', `/workspaces/${seg(workspaceId)}/audit?${query({ limit })}`),
};

export type Api = typeof api;
