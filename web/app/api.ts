// One operation per REST endpoint of the server, and the records that travel through them.
import type { FileEnvelope } from '../crypto/files';
import { apiPath as path, apiRequest } from './client';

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

/** The record that travels beside a file's chunked ciphertext. */
export type FileEnvelopeRecord = FileEnvelope;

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

// Query fields are form-encoded like the path values, never inserted raw.
const query = (fields: Record<string, string | number>) =>
  new URLSearchParams(Object.entries(fields).map(([k, v]) => [k, String(v)])).toString();

// Every operation is async so that a refused path value rejects like any other failure.
export const api = {
  register: async (email: string, displayName: string, password: string) =>
    apiRequest<AuthResult>('POST', '/auth/register', { email, display_name: displayName, password }),
  login: async (email: string, password: string) => apiRequest<AuthResult>('POST', '/auth/login', { email, password }),
  me: async () => apiRequest<User>('GET', '/me'),
  ssoMethods: async () => apiRequest<SsoMethods>('GET', '/auth/sso/methods'),
  ldapLogin: async (username: string, password: string) =>
    apiRequest<{ token: string }>('POST', '/auth/ldap/login', { username, password }),
  createDevice: async (name: string, profile: SecurityProfile, kemPublicKeyB64: string, sigPublicKeyB64: string) =>
    apiRequest<{ id: string }>('POST', '/devices', {
      name,
      profile,
      kem_public_key_b64: kemPublicKeyB64,
      sig_public_key_b64: sigPublicKeyB64,
    }),
  channelKeys: async (channelId: string) => apiRequest<ChannelDeviceKey[]>('GET', path`/channels/${channelId}/keys`),
  addChannelMember: async (channelId: string, email: string) =>
    apiRequest<unknown>('POST', path`/channels/${channelId}/members`, { email }),
  distributeEpochKeys: async (channelId: string, epoch: number, keys: EpochKeyRecord[]) =>
    apiRequest<unknown>('POST', path`/channels/${channelId}/epoch-keys`, { epoch, keys }),
  epochKeys: async (channelId: string, epoch: number) =>
    apiRequest<EpochKeyRecord[]>('GET', path`/channels/${channelId}/epoch-keys` + `?${query({ epoch })}`),
  listWorkspaces: async () => apiRequest<Workspace[]>('GET', '/workspaces'),
  createWorkspace: async (name: string, minProfile: SecurityProfile = 'BASE') =>
    apiRequest<Workspace>('POST', '/workspaces', { name, min_profile: minProfile }),
  listChannels: async (workspaceId: string) => apiRequest<Channel[]>('GET', path`/workspaces/${workspaceId}/channels`),
  createChannel: async (workspaceId: string, name: string, minProfile: SecurityProfile = 'STRONG', kind = 'public') =>
    apiRequest<Channel>('POST', path`/workspaces/${workspaceId}/channels`, { name, min_profile: minProfile, kind }),
  channelMembers: async (channelId: string) => apiRequest<ChannelMember[]>('GET', path`/channels/${channelId}/members`),
  wsTicket: async () => apiRequest<{ ticket: string }>('POST', '/ws-ticket'),
  listMessages: async (channelId: string) => apiRequest<Message[]>('GET', path`/channels/${channelId}/messages`),
  postMessage: async (
    channelId: string,
    envelope: object,
    profile: SecurityProfile,
    counter: number,
    expirySecs?: number,
  ) =>
    apiRequest<unknown>('POST', path`/channels/${channelId}/messages`, {
      envelope,
      profile,
      counter,
      expiry_secs: expirySecs,
    }),
  policy: async (channelId: string, requestedProfile: SecurityProfile) =>
    apiRequest<PolicyResult>(
      'GET',
      path`/channels/${channelId}/policy` + `?${query({ requested_profile: requestedProfile })}`,
    ),
  uploadFile: async (channelId: string, envelope: FileEnvelopeRecord, ciphertextB64: string) =>
    apiRequest<unknown>('POST', path`/channels/${channelId}/files`, { envelope, ciphertext_b64: ciphertextB64 }),
  listFiles: async (channelId: string) => apiRequest<FileRecord[]>('GET', path`/channels/${channelId}/files`),
  addReaction: async (messageId: string, emoji: string) =>
    apiRequest<unknown>('POST', path`/messages/${messageId}/reactions`, { emoji }),
  removeReaction: async (messageId: string, emoji: string) =>
    apiRequest<unknown>('DELETE', path`/messages/${messageId}/reactions/${emoji}`),
  channelReactions: async (channelId: string) => apiRequest<Reaction[]>('GET', path`/channels/${channelId}/reactions`),
  workspaceStats: async (workspaceId: string) =>
    apiRequest<WorkspaceStats>('GET', path`/workspaces/${workspaceId}/stats`),
  workspaceAudit: async (workspaceId: string, limit = 50) =>
    apiRequest<AuditEvent[]>('GET', path`/workspaces/${workspaceId}/audit` + `?${query({ limit })}`),
};

export type Api = typeof api;
