// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MalformedAnswerError } from './answers';
import { api, apiRequest, downloadFile } from './api';
import { RequestFailedError } from './request';
import { getClientId, PageSession, showSession } from './session';
import { FakeXhr } from './testing/fakeXhr';
import { uploadBody } from './uploadBody';

type Sent = { url: string; method: string; body: unknown; headers: Record<string, string> };

let sent: Sent[];
let answer: () => Response;

beforeEach(() => {
  localStorage.clear();
  // Uploads are answered by the same stand-in as every other request.
  FakeXhr.reset(true);
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  sent = [];
  answer = () => Response.json({});
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({
        url,
        method: init.method ?? 'GET',
        body: init.body === undefined ? undefined : JSON.parse(init.body as string),
        headers: init.headers as Record<string, string>,
      });
      return answer();
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  showSession(null);
});

/** The page shows a session with this token, or none. */
const holding = (token: string | null) => showSession(token === null ? null : new PageSession(token));

const envelope = { v: 1, mode: 'group', counter: 3 };
const sealed = { nonce_b64: 'AA==', ct_b64: 'AA==' };
const fileEnvelope = {
  v: 1,
  aead: 'AES-256-GCM',
  file_ref_b64: 'AA==',
  size: 5,
  enc_filename: sealed,
  wrapped_key: sealed,
};
const record = { device_id: 'd1', kem_ct_b64: 'a', nonce_b64: 'b', wrapped_b64: 'c' };
const user = { id: 'u1', email: 'a@b.c', display_name: 'Ann' };
const workspace = { id: 'w1', name: 'Team', min_profile: 'BASE', owner_id: 'u1' };
const channel = {
  id: 'c1',
  name: 'general',
  kind: 'public',
  min_profile: 'STRONG',
  current_epoch: 1,
  created_by: 'u1',
  history_mode: 'full_history',
  max_retention_secs: 0,
};
const deviceKey = {
  device_id: 'd1',
  user_id: 'u1',
  profile: 'STRONG',
  kem_public_key_b64: 'K',
  sig_public_key_b64: 'S',
};
const message = {
  id: 'm1',
  channel_id: 'c1',
  sender_id: 'u1',
  epoch: 1,
  counter: 0,
  envelope: envelope,
  state: 'active',
  created_at: '2026-01-01T00:00:00.000Z',
};
const stats = {
  channels: 1,
  members: 2,
  devices: 2,
  messages_active: 3,
  messages_deleted: 0,
  files: 1,
  file_bytes: 5,
  audit_events: 4,
  per_channel: [{ id: 'c1', name: 'general', messages: 3, members: 2 }],
};

// A well-formed answer of each operation whose answer is read.
const WELL_FORMED: Record<string, unknown> = {
  register: { token: 't', user },
  login: { token: 't', user },
  me: user,
  ssoMethods: { oidc: true, ldap: false },
  ldapLogin: { token: 't' },
  createDevice: { id: 'd1' },
  channelKeys: [deviceKey],
  epochKeys: [record],
  listWorkspaces: [workspace],
  createWorkspace: workspace,
  listChannels: [channel],
  createChannel: channel,
  channelMembers: [{ user_id: 'u1', email: 'a@b.c', display_name: 'Ann' }],
  wsTicket: { ticket: 'T' },
  listMessages: [message, { ...message, id: 'm0', envelope: null, state: 'server_ciphertext_deleted' }],
  policy: { allowed: false, explanation: 'BASE is below STRONG.' },
  listFiles: [{ id: 'f1', envelope: fileEnvelope, size_bytes: 5 }],
  channelReactions: [{ message_id: 'm1', emoji: 'thumbsup' }],
  workspaceStats: stats,
  workspaceAudit: [{ id: 'e1', created_at: '2026-01-01T00:00:00Z', event_type: 'workspace.created', scope: 'w' }],
};
const wellFormed = (name: string) => WELL_FORMED[name.split(' ')[0]!] ?? {};

// Every operation: the call, then the method, the address and the body that reach the server.
const operations: [string, () => Promise<unknown>, string, string, unknown][] = [
  [
    'register',
    () => api.register('a@b.c', 'Ann ', ' pw'),
    'POST',
    '/api/v1/auth/register',
    { email: 'a@b.c', display_name: 'Ann ', password: ' pw' },
  ],
  [
    'login',
    () => api.login('a@b.c', 'secret12'),
    'POST',
    '/api/v1/auth/login',
    { email: 'a@b.c', password: 'secret12' },
  ],
  ['me', () => api.me(), 'GET', '/api/v1/me', undefined],
  ['ssoMethods', () => api.ssoMethods(), 'GET', '/api/v1/auth/sso/methods', undefined],
  [
    'ldapLogin',
    () => api.ldapLogin('ann', 'pw'),
    'POST',
    '/api/v1/auth/ldap/login',
    { username: 'ann', password: 'pw' },
  ],
  [
    'createDevice',
    () => api.createDevice('Linux device', 'STRONG', 'KEM', 'SIG'),
    'POST',
    '/api/v1/devices',
    { name: 'Linux device', profile: 'STRONG', kem_public_key_b64: 'KEM', sig_public_key_b64: 'SIG' },
  ],
  ['channelKeys', () => api.channelKeys('c1'), 'GET', '/api/v1/channels/c1/keys', undefined],
  [
    'addChannelMember',
    () => api.addChannelMember('c1', 'b@b.c'),
    'POST',
    '/api/v1/channels/c1/members',
    { email: 'b@b.c' },
  ],
  [
    'distributeEpochKeys',
    () => api.distributeEpochKeys('c1', 2, [record]),
    'POST',
    '/api/v1/channels/c1/epoch-keys',
    { epoch: 2, keys: [record] },
  ],
  ['epochKeys', () => api.epochKeys('c1', 2), 'GET', '/api/v1/channels/c1/epoch-keys?epoch=2', undefined],
  ['listWorkspaces', () => api.listWorkspaces(), 'GET', '/api/v1/workspaces', undefined],
  [
    'createWorkspace (default profile)',
    () => api.createWorkspace('Team'),
    'POST',
    '/api/v1/workspaces',
    { name: 'Team', min_profile: 'BASE' },
  ],
  [
    'createWorkspace',
    () => api.createWorkspace('Team', 'ULTRA'),
    'POST',
    '/api/v1/workspaces',
    { name: 'Team', min_profile: 'ULTRA' },
  ],
  ['listChannels', () => api.listChannels('w1'), 'GET', '/api/v1/workspaces/w1/channels', undefined],
  [
    'createChannel (defaults)',
    () => api.createChannel('w1', 'general'),
    'POST',
    '/api/v1/workspaces/w1/channels',
    { name: 'general', min_profile: 'STRONG', kind: 'public' },
  ],
  [
    'createChannel (direct message)',
    () => api.createChannel('w1', 'a, b', 'STRONG', 'dm'),
    'POST',
    '/api/v1/workspaces/w1/channels',
    { name: 'a, b', min_profile: 'STRONG', kind: 'dm' },
  ],
  ['channelMembers', () => api.channelMembers('c1'), 'GET', '/api/v1/channels/c1/members', undefined],
  ['wsTicket', () => api.wsTicket(), 'POST', '/api/v1/ws-ticket', undefined],
  ['listMessages', () => api.listMessages('c1'), 'GET', '/api/v1/channels/c1/messages', undefined],
  [
    'postMessage (no timer)',
    () => api.postMessage('c1', envelope, 'STRONG', 3),
    'POST',
    '/api/v1/channels/c1/messages',
    { envelope, profile: 'STRONG', counter: 3 },
  ],
  [
    'postMessage (timer)',
    () => api.postMessage('c1', envelope, 'STRONG', 3, 3600),
    'POST',
    '/api/v1/channels/c1/messages',
    { envelope, profile: 'STRONG', counter: 3, expiry_secs: 3600 },
  ],
  ['policy', () => api.policy('c1', 'ULTRA'), 'GET', '/api/v1/channels/c1/policy?requested_profile=ULTRA', undefined],
  [
    'uploadFile',
    () => api.uploadFile('c1', fileEnvelope, 'QUJD'),
    'POST',
    '/api/v1/channels/c1/files',
    { envelope: fileEnvelope, ciphertext_b64: 'QUJD' },
  ],
  ['listFiles', () => api.listFiles('c1'), 'GET', '/api/v1/channels/c1/files', undefined],
  [
    'addReaction',
    () => api.addReaction('m1', 'thumbsup'),
    'POST',
    '/api/v1/messages/m1/reactions',
    { emoji: 'thumbsup' },
  ],
  [
    'removeReaction',
    () => api.removeReaction('m1', 'thumbsup'),
    'DELETE',
    '/api/v1/messages/m1/reactions/thumbsup',
    undefined,
  ],
  ['channelReactions', () => api.channelReactions('c1'), 'GET', '/api/v1/channels/c1/reactions', undefined],
  ['workspaceStats', () => api.workspaceStats('w1'), 'GET', '/api/v1/workspaces/w1/stats', undefined],
  [
    'workspaceAudit (default limit)',
    () => api.workspaceAudit('w1'),
    'GET',
    '/api/v1/workspaces/w1/audit?limit=50',
    undefined,
  ],
  ['workspaceAudit', () => api.workspaceAudit('w1', 5), 'GET', '/api/v1/workspaces/w1/audit?limit=5', undefined],
];

describe('api', () => {
  it.each(operations)('%s', async (name, call, method, url, body) => {
    answer = () => Response.json(wellFormed(name));
    await call();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ url, method });
    expect(sent[0]!.body).toEqual(body);
    expect(sent[0]!.headers['content-type']).toBe('application/json');
  });

  it.each([
    ['channelKeys', () => api.channelKeys('a/b?c#d&e'), '/api/v1/channels/a%2Fb%3Fc%23d%26e/keys'],
    ['epochKeys', () => api.epochKeys('c 1', 2), '/api/v1/channels/c%201/epoch-keys?epoch=2'],
    ['removeReaction', () => api.removeReaction('m1', 'a/../b'), '/api/v1/messages/m1/reactions/a%2F..%2Fb'],
    ['workspaceAudit', () => api.workspaceAudit('w1&limit=1', 50), '/api/v1/workspaces/w1%26limit%3D1/audit?limit=50'],
  ])('%s keeps a value with reserved characters inside its own segment', async (name, call, url) => {
    answer = () => Response.json(wellFormed(name));
    await call();
    expect(sent[0]!.url).toBe(url);
  });

  it.each([
    ['listMessages', () => api.listMessages('..')],
    ['removeReaction', () => api.removeReaction('m1', '.')],
  ])('%s rejects a dot segment without sending anything', async (_, call) => {
    await expect(call()).rejects.toThrow('invalid path value');
    expect(sent).toEqual([]);
  });

  it('posts the first copies of an epoch only while it has none, and answers false when it has', async () => {
    await expect(api.distributeNewEpochKeys('c1', 2, [record])).resolves.toBe(true);
    expect(sent[0]).toMatchObject({
      url: '/api/v1/channels/c1/epoch-keys',
      method: 'POST',
      body: { epoch: 2, keys: [record] },
    });
    expect(sent[0]!.headers['if-none-match']).toBe('*');

    answer = () => Response.json({ message: 'Epoch 2 of this channel already has a key' }, { status: 412 });
    await expect(api.distributeNewEpochKeys('c1', 2, [record])).resolves.toBe(false);
    answer = () => Response.json({ message: "Only the channel's creator can share its keys" }, { status: 403 });
    await expect(api.distributeNewEpochKeys('c1', 2, [record])).rejects.toThrow("Only the channel's creator");
  });

  it('sends an upload whose base64 comes as a Blob, or whose body was written ahead, as the same JSON text, to the same address, with the same headers', async () => {
    const calls = stubFetch(() => Response.json({}));
    await api.uploadFile('c1', fileEnvelope, 'QUJDRA==');
    await api.uploadFile('c1', fileEnvelope, new Blob(['QUJD', new Blob(['RA==']), '']));
    await api.uploadFile('c1', fileEnvelope, uploadBody(fileEnvelope, [new Blob(['QUJD']), new Blob(['RA=='])]));
    const [asText, ...asBlobs] = calls;
    for (const asBlob of asBlobs) {
      expect(asBlob!.init.body).toBeInstanceOf(Blob);
      expect(await (asBlob!.init.body as Blob).text()).toBe(asText!.init.body);
      expect([asBlob!.url, asBlob!.init.method, asBlob!.init.headers]).toEqual([
        asText!.url,
        asText!.init.method,
        asText!.init.headers,
      ]);
    }
  });

  it('gives undefined for a 204 answer', async () => {
    answer = () => new Response(null, { status: 204 });
    await expect(api.addReaction('m1', 'thumbsup')).resolves.toBeUndefined();
  });
});

// The operations whose answer is read, each with its well-formed answer.
const readOperations = Object.keys(WELL_FORMED).map(
  (name) => [name, operations.find(([row]) => row.split(' ')[0] === name)![1], WELL_FORMED[name]] as const,
);

// Fields an answer may leave out: a missing sign-in method is not offered, a missing retention is
// no limit, a missing channel list is no channels.
const OPTIONAL_FIELDS = new Set(['oidc', 'ldap', 'max_retention_secs', 'per_channel']);

const without = (value: object, field: string) =>
  Object.fromEntries(Object.entries(value).filter(([name]) => name !== field));

/** Shapes that are not the answer `good` stands for: wrong kinds, and records missing each field. */
function malformedShapes(good: unknown): [string, unknown][] {
  const shapes: [string, unknown][] = [
    ['null', null],
    ['a string', 'a list'],
    ['a number', 7],
    ['[null]', [null]],
  ];
  const list = Array.isArray(good);
  const sample = (list ? good[0] : good) as Record<string, unknown>;
  const placed = (broken: unknown) => (list ? [sample, broken] : broken);
  if (list) shapes.push(['{}', {}], ['{"not":"a list"}', { not: 'a list' }], ['a list of texts', ['x']]);
  else shapes.push(['[]', []], ['a list of the record', [sample]]);
  if (Object.keys(sample).some((field) => !OPTIONAL_FIELDS.has(field)))
    shapes.push(['a record of nothing', placed({})]);
  for (const field of Object.keys(sample)) {
    if (!OPTIONAL_FIELDS.has(field)) shapes.push([`a record without ${field}`, placed(without(sample, field))]);
    if (field !== 'per_channel') shapes.push([`${field} of the wrong kind`, placed({ ...sample, [field]: [] })]);
  }
  return shapes;
}

const malformed: [string, string, () => Promise<unknown>, unknown][] = [
  ...readOperations.flatMap(([name, call, good]) =>
    malformedShapes(good).map(
      ([shape, value]) => [name, shape, call, value] as [string, string, () => Promise<unknown>, unknown],
    ),
  ),
  ['register', 'a user without id', () => api.register('a', 'b', 'c'), { token: 't', user: without(user, 'id') }],
  ['channelKeys', 'an unknown profile', () => api.channelKeys('c1'), [{ ...deviceKey, profile: 'MEDIUM' }]],
  ['listMessages', 'a counter with a fraction', () => api.listMessages('c1'), [{ ...message, counter: 1.5 }]],
  ['listMessages', 'an envelope that is a text', () => api.listMessages('c1'), [{ ...message, envelope: '{}' }]],
  ['listChannels', 'an epoch that is a text', () => api.listChannels('w1'), [{ ...channel, current_epoch: '1' }]],
  [
    'workspaceStats',
    'a channel entry without name',
    () => api.workspaceStats('w1'),
    { ...stats, per_channel: [without(stats.per_channel[0]!, 'name')] },
  ],
];

describe('answers', () => {
  it.each(malformed)('%s fails on %s', async (_, __, call, value) => {
    answer = () => Response.json(value);
    await expect(call()).rejects.toBeInstanceOf(MalformedAnswerError);
  });

  it.each(readOperations)('%s answers a well-formed answer as it came, unread fields kept', async (_, call, good) => {
    const extra = (value: unknown) => ({ ...(value as object), added: 'kept' });
    const value = Array.isArray(good) ? good.map(extra) : extra(good);
    answer = () => Response.json(value);
    await expect(call()).resolves.toEqual(value);
  });

  it.each<[string, () => Promise<unknown>, unknown, unknown]>([
    ['no sign-in method', () => api.ssoMethods(), {}, {}],
    [
      'a channel without retention',
      () => api.listChannels('w1'),
      [without(channel, 'max_retention_secs')],
      [without(channel, 'max_retention_secs')],
    ],
    [
      'a channel whose retention is null',
      () => api.createChannel('w1', 'general'),
      { ...channel, max_retention_secs: null },
      { ...channel, max_retention_secs: null },
    ],
    [
      'statistics without a channel list, as no channels',
      () => api.workspaceStats('w1'),
      without(stats, 'per_channel'),
      { ...stats, per_channel: [] },
    ],
    [
      'statistics whose channel list is not a list, as no channels',
      () => api.workspaceStats('w1'),
      { ...stats, per_channel: { c1: 3 } },
      { ...stats, per_channel: [] },
    ],
  ])('takes %s', async (_, call, value, taken) => {
    answer = () => Response.json(value);
    await expect(call()).resolves.toEqual(taken);
  });

  it('names the field that is wrong', async () => {
    answer = () => Response.json({ not: 'a list' });
    await expect(api.channelKeys('c1')).rejects.toThrow(
      'The server sent an answer this client cannot read (answer is not a list)',
    );
    answer = () => Response.json([deviceKey, { ...deviceKey, profile: 'MEDIUM' }]);
    await expect(api.channelKeys('c1')).rejects.toThrow('(answer[1].profile is not a security profile)');
  });

  it('fails a read answer that comes as 204, and leaves answers that are not read unchecked', async () => {
    answer = () => new Response(null, { status: 204 });
    await expect(api.me()).rejects.toBeInstanceOf(MalformedAnswerError);
    answer = () => Response.json('anything');
    await expect(api.addReaction('m1', '👍')).resolves.toBe('anything');
  });

  it('reads a post’s answer that carries no stored record as none, never as a failure', async () => {
    answer = () => Response.json('anything');
    await expect(api.postMessage('c1', envelope, 'STRONG', 3)).resolves.toBeUndefined();
  });
});

type Call = { url: string; init: RequestInit };

function stubFetch(respond: () => Response | Promise<Response>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url, init });
      return respond();
    }),
  );
  return calls;
}

const headersOf = (call: Call) => call.init.headers as Record<string, string>;

describe('apiRequest', () => {
  it.each([
    ['without a token', null, undefined],
    ['with a token', 'tok 1', 'Bearer tok 1'],
  ])('sends exactly the client headers %s', async (_, token, authorization) => {
    holding(token);
    const calls = stubFetch(() => Response.json({ ok: true }));
    await apiRequest('GET', '/me');
    expect(calls[0]!.url).toBe('/api/v1/me');
    expect(calls[0]!.init.method).toBe('GET');
    expect(calls[0]!.init.body).toBeUndefined();
    expect(headersOf(calls[0]!)).toEqual({
      'content-type': 'application/json',
      'x-velmio-client-version': '0.1.0',
      'x-velmio-client-id': getClientId(),
      ...(authorization ? { authorization } : {}),
    });
  });

  it('reads the shown session’s token when each request starts', async () => {
    const calls = stubFetch(() => Response.json({}));
    holding('first');
    await apiRequest('GET', '/me');
    holding('second');
    await apiRequest('GET', '/me');
    expect(calls.map((c) => headersOf(c).authorization)).toEqual(['Bearer first', 'Bearer second']);
  });

  it('sends the JSON text of a body, leaving out undefined fields', async () => {
    const calls = stubFetch(() => Response.json({}));
    await apiRequest('POST', '/x', { a: 1, b: undefined, c: 'é' });
    expect(calls[0]!.init.body).toBe('{"a":1,"c":"é"}');
  });

  it.each([
    ['a non-empty message', 400, 'Bad Request', '{"message":"email already registered"}', 'email already registered'],
    ['an empty message', 401, 'Unauthorized', '{"message":""}', 'Unauthorized'],
    ['no message field', 403, 'Forbidden', '{"error":"nope"}', 'Forbidden'],
    ['a message that is not text', 404, 'Not Found', '{"message":42}', 'Not Found'],
    ['a JSON null body', 409, 'Conflict', 'null', 'Conflict'],
    ['a body that is not JSON', 500, 'Internal Server Error', '<html>oops</html>', 'Internal Server Error'],
    ['an empty body and status text', 502, '', '', ''],
  ])('fails with the server text for %s', async (_, status, statusText, body, expected) => {
    stubFetch(() => new Response(body, { status, statusText }));
    const failure = await apiRequest('GET', '/me').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(expected);
  });

  it.each([
    ['204 gives undefined', () => new Response(null, { status: 204 }), undefined],
    ['200 gives the JSON as it is', () => Response.json([{ id: 'w1' }]), [{ id: 'w1' }]],
    ['201 gives the JSON as it is', () => new Response('{"id":"d1"}', { status: 201 }), { id: 'd1' }],
  ])('answer: %s', async (_, respond, expected) => {
    stubFetch(respond);
    await expect(apiRequest('POST', '/x')).resolves.toEqual(expected);
  });

  it.each([
    ['an empty body', ''],
    ['a body that is not JSON', 'hello'],
    ['the page itself', '<!doctype html><html></html>'],
  ])('fails with a parse error on a 200 answer with %s', async (_, body) => {
    stubFetch(() => new Response(body, { status: 200 }));
    await expect(apiRequest('GET', '/me')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('passes a network failure on unchanged', async () => {
    const offline = new TypeError('Failed to fetch');
    stubFetch(() => Promise.reject(offline));
    await expect(apiRequest('GET', '/me')).rejects.toBe(offline);
  });
});

describe('downloadFile', () => {
  it.each([
    ['without a token', null, {}],
    ['with a token', 't', { authorization: 'Bearer t' }],
  ])('sends only the authorization header %s and returns the bytes', async (_, token, headers) => {
    holding(token);
    const calls = stubFetch(() => new Response(new Uint8Array([0, 1, 254, 255])));
    await expect(downloadFile('f1')).resolves.toEqual(new Uint8Array([0, 1, 254, 255]));
    expect(calls[0]!.url).toBe('/api/v1/files/f1');
    expect(calls[0]!.init.headers).toEqual(headers);
  });

  it.each([
    [404, 'Not Found', '{"message":"no such file"}', 'no such file'],
    [500, 'Internal Server Error', 'boom', 'Internal Server Error'],
    [503, 'Service Unavailable', '{"message":""}', 'Service Unavailable'],
  ])("fails on status %i with the server's reason, or else the status", async (status, statusText, body, reason) => {
    stubFetch(() => new Response(body, { status, statusText }));
    const failure = await downloadFile('missing').catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(RequestFailedError);
    expect(failure).toMatchObject({ message: reason, status });
  });

  it('encodes the identifier as one segment', async () => {
    const calls = stubFetch(() => new Response(new Uint8Array()));
    await downloadFile('a/b?c');
    expect(calls[0]!.url).toBe('/api/v1/files/a%2Fb%3Fc');
  });

  it('refuses ".." without sending anything', async () => {
    const calls = stubFetch(() => new Response(new Uint8Array()));
    await expect(downloadFile('..')).rejects.toThrow('invalid path value');
    expect(calls).toEqual([]);
  });
});
