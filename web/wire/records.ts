// The records that travel between the client and its server, as JSON. Both the client and the
// development server take their types from here, so the two cannot drift apart.

/** Names one ML-KEM and one ML-DSA parameter set (JSON fields `profile` and `min_profile`). */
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

/** A channel, or with "dm" a direct message. */
export type ChannelKind = 'public' | 'dm';

export interface Channel {
  id: string;
  name: string;
  kind: ChannelKind;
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

/** One member device of a channel as the server lists it. */
export interface ChannelDeviceKey {
  device_id: string;
  user_id: string;
  profile: SecurityProfile;
  kem_public_key_b64: string;
  sig_public_key_b64: string;
}

/** An epoch secret wrapped for one device. */
export interface EpochKeyRecord {
  device_id: string;
  kem_ct_b64: string;
  nonce_b64: string;
  wrapped_b64: string;
}

/** An envelope as posted by its sender; the channel view tells the kinds apart by their fields. */
export type MessageEnvelope = Record<string, unknown> | null;

/** "active", or "server_ciphertext_deleted" once the server has dropped the ciphertext. */
export type MessageState = 'active' | 'server_ciphertext_deleted';

export interface Message {
  id: string;
  channel_id: string;
  sender_id: string;
  epoch: number;
  counter: number;
  envelope: MessageEnvelope;
  state: MessageState;
  created_at: string;
}

export interface SealedField {
  nonce_b64: string;
  ct_b64: string;
}

/** The record that travels beside a file's chunked ciphertext. */
export interface FileEnvelope {
  v: number;
  aead: string;
  file_ref_b64: string;
  size: number;
  enc_filename: SealedField;
  wrapped_key: SealedField;
}

export interface FileRecord {
  id: string;
  envelope: FileEnvelope;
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

/** The build's version record, "/version.json". */
export interface VersionRecord {
  version: string;
  build_id: string;
  built_at: string;
}

/** A session description as the web platform writes it (`RTCSessionDescription.toJSON`). */
export interface SessionDescription {
  type: 'offer' | 'answer' | 'pranswer' | 'rollback';
  sdp?: string;
}

/** An ICE candidate as the web platform writes it (`RTCIceCandidate.toJSON`). */
export interface IceCandidate {
  candidate?: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

/**
 * Who a call frame is from and for: the sending device and page (each page's call has an id of its
 * own, so two pages of one device are two parties), and the one device and page it is meant for
 * (absent: every device on the channel; a page absent: every page of that device), with the user
 * the server named as that page's sender (`toUser`; a frame naming a device without it is for no
 * page). Frames from peers that name no device carry none of these.
 */
export interface CallAddress {
  device?: string;
  page?: string;
  toUser?: string;
  to?: string;
  toPage?: string;
}

/** A call frame on a channel's realtime link; the server relays it with `from`, the sender's user id. */
export type CallFrame =
  /** `epoch`: the channel epoch whose secret the call's media key comes from. */
  | ({ type: 'call-invite'; epoch?: number } & CallAddress)
  | ({ type: 'call-accept' } & CallAddress)
  /**
   * `elsewhere`: a late acceptance turned away, the invitation having been answered by another
   * device; `reason`: the call ended because it could not be connected.
   */
  | ({ type: 'call-end'; elsewhere?: boolean; reason?: 'not-connected' } & CallAddress)
  /** An invitation rings on the sending page: the inviter waits for it to answer. */
  | ({ type: 'call-ringing' } & CallAddress)
  /** The sending page is in another call: the invitation does not ring there. */
  | ({ type: 'call-busy' } & CallAddress)
  | ({ type: 'signal'; kind: 'offer' | 'answer'; sdp: SessionDescription } & CallAddress)
  | ({ type: 'ice'; candidate: IceCandidate } & CallAddress);
