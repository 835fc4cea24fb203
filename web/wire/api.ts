// One operation per REST endpoint of the server, and the raw file download.
import { answers, checkAnswer, type Decoder } from './answers';
import type { ChannelKind, EpochKeyRecord, FileEnvelope, SecurityProfile } from './records';
import { uploadBody, type UploadBody } from './uploadBody';
import {
  API_PREFIX,
  DEFAULT_REQUEST_DEADLINES,
  RequestFailedError,
  apiPath as path,
  readJson,
  requestHeaders,
  sendRequest,
  sendUpload,
  type RequestDeadlines,
} from './request';
import { getClientId, getToken } from './session';

export interface ApiRequestOptions {
  /** Stops the request; it then fails. */
  signal?: AbortSignal;
  /** When it is given up for want of an answer; the defaults unless given. */
  deadlines?: RequestDeadlines;
  /** Sent as an upload: given up only once its body stops moving. */
  upload?: boolean;
}

/** One REST request below /api/v1 with this installation's headers and session. */
export async function apiRequest<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  extraHeaders: Record<string, string> = {},
  options: ApiRequestOptions = {},
): Promise<T> {
  const headers = { ...requestHeaders(getToken(), getClientId()), ...extraHeaders };
  const { signal, deadlines, upload } = options;
  const send = upload ? sendUpload : sendRequest;
  return readJson<T>(await send(`${API_PREFIX}${path}`, { method, headers, body, signal, deadlines }));
}

export async function downloadFile(
  fileId: string,
  deadlines: RequestDeadlines = DEFAULT_REQUEST_DEADLINES,
): Promise<Uint8Array> {
  const token = getToken();
  // A refused download fails with the server's reason, or the status, as every request does.
  const res = await sendRequest(`${API_PREFIX}${path`/files/${fileId}`}`, {
    headers: token ? { authorization: `Bearer ${token}` } : {},
    deadlines,
  });
  return new Uint8Array(await res.arrayBuffer());
}

// An answer that does not have the shape its operation promises fails the request.
const checked = async <T>(decode: Decoder<T>, answer: Promise<unknown>): Promise<T> =>
  checkAnswer(decode, await answer);

// Query fields are form-encoded like the path values, never inserted raw.
const query = (fields: Record<string, string | number>) =>
  new URLSearchParams(Object.entries(fields).map(([k, v]) => [k, String(v)])).toString();

/**
 * The REST operations, each request given up once its answer is later than `deadlines` allow.
 * Every operation is async so that a refused path value rejects like any other failure.
 */
export function serverApi(deadlines: RequestDeadlines = DEFAULT_REQUEST_DEADLINES) {
  const request = <T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    extraHeaders: Record<string, string> = {},
    options: ApiRequestOptions = {},
  ) => apiRequest<T>(method, path, body, extraHeaders, { ...options, deadlines });
  return {
    register: async (email: string, displayName: string, password: string) =>
      checked(answers.authResult, request('POST', '/auth/register', { email, display_name: displayName, password })),
    login: async (email: string, password: string) =>
      checked(answers.authResult, request('POST', '/auth/login', { email, password })),
    me: async () => checked(answers.user, request('GET', '/me')),
    ssoMethods: async () => checked(answers.ssoMethods, request('GET', '/auth/sso/methods')),
    ldapLogin: async (username: string, password: string) =>
      checked(answers.token, request('POST', '/auth/ldap/login', { username, password })),
    createDevice: async (name: string, profile: SecurityProfile, kemPublicKeyB64: string, sigPublicKeyB64: string) =>
      checked(
        answers.id,
        request('POST', '/devices', {
          name,
          profile,
          kem_public_key_b64: kemPublicKeyB64,
          sig_public_key_b64: sigPublicKeyB64,
        }),
      ),
    channelKeys: async (channelId: string) =>
      checked(answers.channelKeys, request('GET', path`/channels/${channelId}/keys`)),
    addChannelMember: async (channelId: string, email: string) =>
      request<unknown>('POST', path`/channels/${channelId}/members`, { email }),
    distributeEpochKeys: async (channelId: string, epoch: number, keys: EpochKeyRecord[]) =>
      request<unknown>('POST', path`/channels/${channelId}/epoch-keys`, { epoch, keys }),
    /**
     * The first copies of an epoch's secret: the server stores them only while the epoch has none
     * (If-None-Match: *). Resolves to false, nothing stored, when another device keyed it first.
     */
    distributeNewEpochKeys: async (channelId: string, epoch: number, keys: EpochKeyRecord[]) => {
      try {
        await request<unknown>(
          'POST',
          path`/channels/${channelId}/epoch-keys`,
          { epoch, keys },
          { 'if-none-match': '*' },
        );
        return true;
      } catch (err) {
        if (err instanceof RequestFailedError && err.status === 412) return false;
        throw err;
      }
    },
    epochKeys: async (channelId: string, epoch: number) =>
      checked(answers.epochKeys, request('GET', path`/channels/${channelId}/epoch-keys` + `?${query({ epoch })}`)),
    listWorkspaces: async () => checked(answers.workspaces, request('GET', '/workspaces')),
    createWorkspace: async (name: string, minProfile: SecurityProfile = 'BASE') =>
      checked(answers.workspace, request('POST', '/workspaces', { name, min_profile: minProfile })),
    listChannels: async (workspaceId: string) =>
      checked(answers.channels, request('GET', path`/workspaces/${workspaceId}/channels`)),
    createChannel: async (
      workspaceId: string,
      name: string,
      minProfile: SecurityProfile = 'STRONG',
      kind: ChannelKind = 'public',
    ) =>
      checked(
        answers.channel,
        request('POST', path`/workspaces/${workspaceId}/channels`, { name, min_profile: minProfile, kind }),
      ),
    channelMembers: async (channelId: string) =>
      checked(answers.channelMembers, request('GET', path`/channels/${channelId}/members`)),
    /** A realtime ticket; `signal` gives up asking (a link's try given up). */
    wsTicket: async (signal?: AbortSignal) =>
      checked(answers.ticket, request('POST', '/ws-ticket', undefined, {}, { signal })),
    listMessages: async (channelId: string) =>
      checked(answers.messages, request('GET', path`/channels/${channelId}/messages`)),
    postMessage: async (
      channelId: string,
      envelope: object,
      profile: SecurityProfile,
      counter: number,
      expirySecs?: number,
    ) =>
      checked(
        answers.postedMessage,
        request('POST', path`/channels/${channelId}/messages`, {
          envelope,
          profile,
          counter,
          expiry_secs: expirySecs,
        }),
      ),
    policy: async (channelId: string, requestedProfile: SecurityProfile) =>
      checked(
        answers.policy,
        request('GET', path`/channels/${channelId}/policy` + `?${query({ requested_profile: requestedProfile })}`),
      ),
    /** The base64 of the ciphertext as text or a Blob, or the whole body written ahead for this envelope. */
    uploadFile: async (channelId: string, envelope: FileEnvelope, ciphertextB64: string | Blob | UploadBody) =>
      request<unknown>(
        'POST',
        path`/channels/${channelId}/files`,
        typeof ciphertextB64 === 'string'
          ? { envelope, ciphertext_b64: ciphertextB64 }
          : (ciphertextB64 instanceof Blob ? uploadBody(envelope, ciphertextB64) : ciphertextB64).json,
        {},
        { upload: true },
      ),
    listFiles: async (channelId: string) => checked(answers.files, request('GET', path`/channels/${channelId}/files`)),
    addReaction: async (messageId: string, emoji: string) =>
      request<unknown>('POST', path`/messages/${messageId}/reactions`, { emoji }),
    removeReaction: async (messageId: string, emoji: string) =>
      request<unknown>('DELETE', path`/messages/${messageId}/reactions/${emoji}`),
    channelReactions: async (channelId: string) =>
      checked(answers.reactions, request('GET', path`/channels/${channelId}/reactions`)),
    workspaceStats: async (workspaceId: string) =>
      checked(answers.workspaceStats, request('GET', path`/workspaces/${workspaceId}/stats`)),
    workspaceAudit: async (workspaceId: string, limit = 50) =>
      checked(answers.audit, request('GET', path`/workspaces/${workspaceId}/audit` + `?${query({ limit })}`)),
  };
}

/** The REST operations with the default deadlines. */
export const api = serverApi();
