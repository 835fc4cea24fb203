import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startTestServer, type TestServer } from './testing/testServer';

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.stop());

describe('accounts and sessions', () => {
  it('registers, signs in with the password and restores the user with /me', async () => {
    const reg = await server.call('POST', '/api/v1/auth/register', {
      email: 'Carol@Example.test',
      display_name: 'Carol',
      password: 'password-123',
    });
    expect(reg.status).toBeLessThan(300);
    expect(reg.body.user).toMatchObject({ email: 'carol@example.test', display_name: 'Carol' });

    const login = await server.call('POST', '/api/v1/auth/login', {
      email: 'carol@example.test',
      password: 'password-123',
    });
    expect(login.status).toBe(200);
    expect(login.body.token).not.toBe(reg.body.token);
    const me = await server.call('GET', '/api/v1/me', undefined, login.body.token);
    expect(me).toEqual({ status: 200, body: reg.body.user });
  });

  it.each([
    ['a wrong password', { email: 'carol@example.test', password: 'password-999' }, 401, 'Invalid email or password'],
    [
      'an unknown address',
      { email: 'nobody@example.test', password: 'password-123' },
      401,
      'Invalid email or password',
    ],
  ])('refuses sign-in with %s', async (_, body, status, message) => {
    expect(await server.call('POST', '/api/v1/auth/login', body)).toEqual({ status, body: { message } });
  });

  it.each([
    [
      'a taken address in other case',
      { email: 'CAROL@example.test', display_name: 'C', password: 'password-123' },
      409,
    ],
    ['a short password', { email: 'dan@example.test', display_name: 'Dan', password: 'short' }, 400],
    ['no display name', { email: 'dan@example.test', display_name: ' ', password: 'password-123' }, 400],
    ['an address without @', { email: 'dan', display_name: 'Dan', password: 'password-123' }, 400],
  ])('refuses registration with %s', async (_, body, status) => {
    const reply = await server.call('POST', '/api/v1/auth/register', body);
    expect(reply.status).toBe(status);
    expect(typeof reply.body.message).toBe('string');
  });

  it.each([
    ['no token', undefined, 'Not signed in'],
    ['an unknown token', 'not-a-session', 'Session expired or invalid'],
  ])('answers 401 to a request with %s', async (_, token, message) => {
    expect(await server.call('GET', '/api/v1/workspaces', undefined, token)).toEqual({
      status: 401,
      body: { message },
    });
  });

  it('answers unknown API paths and methods with JSON errors', async () => {
    const { token } = await server.register('eve');
    expect(await server.call('GET', '/api/v1/nothing/here', undefined, token)).toEqual({
      status: 404,
      body: { message: 'Not found' },
    });
    expect((await server.call('DELETE', '/api/v1/workspaces', undefined, token)).status).toBe(405);
    expect((await server.call('POST', '/api/v1/workspaces', '[1,', token)).body).toEqual({
      message: 'Request body must be a JSON object',
    });
  });
});

describe('devices', () => {
  const keys = (kemByte: number, sigByte: number) => ({
    profile: 'STRONG',
    kem_public_key_b64: Buffer.alloc(1184, kemByte).toString('base64'),
    sig_public_key_b64: Buffer.alloc(1952, sigByte).toString('base64'),
  });
  const register = (token: string, body: object, name = 'web device') =>
    server.call('POST', '/api/v1/devices', { name, ...body }, token);
  const devicesOf = (user: { email: string }) => server.admin.findUser(user.email)!.devices.map((d) => d.id);

  it('answers the same keys registered again by their account with the device it made, and keeps other accounts apart', async () => {
    const [owner, other] = [await server.register('owner'), await server.register('other')];
    const first = await register(owner.token, keys(1, 2));
    expect(first.status).toBe(201);

    // The same keys again, as from a page that never saw the first answer: the same device.
    expect(await register(owner.token, keys(1, 2), 'another name')).toEqual(first);
    // Another account sending the same keys does not get that device: it gets one of its own.
    const claimed = await register(other.token, keys(1, 2));
    expect(claimed.status).toBe(201);
    expect(claimed.body.id).not.toBe(first.body.id);
    // Keys that differ in either half are another device.
    const differing = [await register(owner.token, keys(1, 3)), await register(owner.token, keys(4, 2))];

    expect(devicesOf(owner.user)).toEqual([first.body.id, ...differing.map((r) => r.body.id)]);
    expect(devicesOf(other.user)).toEqual([claimed.body.id]);
    expect(server.admin.findUser(owner.user.email)!.devices[0]!.name).toBe('web device');
    expect(await register(owner.token, keys(1, 2))).toEqual(first);
  });
});

describe('membership', () => {
  let owner: { token: string; user: { id: string } };
  let member: { token: string; user: { id: string; email: string } };
  let outsider: { token: string };
  let wsId: string;
  let channelId: string;
  let messageId: string;
  let fileId: string;

  beforeAll(async () => {
    owner = await server.register('owner');
    member = await server.register('member');
    outsider = await server.register('outsider');
    await server.device(owner.token);
    await server.device(member.token);
    wsId = (await server.call('POST', '/api/v1/workspaces', { name: 'Team' }, owner.token)).body.id;
    channelId = (await server.call('POST', `/api/v1/workspaces/${wsId}/channels`, { name: 'general' }, owner.token))
      .body.id;
    const added = await server.call(
      'POST',
      `/api/v1/channels/${channelId}/members`,
      { email: member.user.email.toUpperCase() },
      owner.token,
    );
    expect(added.status).toBe(200);
    messageId = (
      await server.call(
        'POST',
        `/api/v1/channels/${channelId}/messages`,
        { envelope: { v: 1 }, profile: 'STRONG', counter: 0 },
        owner.token,
      )
    ).body.id;
    fileId = (
      await server.call(
        'POST',
        `/api/v1/channels/${channelId}/files`,
        { envelope: { v: 1 }, ciphertext_b64: 'AAEC' },
        owner.token,
      )
    ).body.id;
  });

  it('lists the workspace and channel to an added member, with the channel record fields', async () => {
    const spaces = await server.call('GET', '/api/v1/workspaces', undefined, member.token);
    expect(spaces.body).toEqual([{ id: wsId, name: 'Team', min_profile: 'BASE', owner_id: owner.user.id }]);
    const channels = await server.call('GET', `/api/v1/workspaces/${wsId}/channels`, undefined, member.token);
    expect(channels.body).toEqual([
      {
        id: channelId,
        name: 'general',
        kind: 'public',
        min_profile: 'STRONG',
        current_epoch: 1,
        created_by: owner.user.id,
        history_mode: 'full_history',
        max_retention_secs: 0,
      },
    ]);
    const keys = await server.call('GET', `/api/v1/channels/${channelId}/keys`, undefined, member.token);
    expect(keys.body.map((k: { user_id: string }) => k.user_id)).toEqual([owner.user.id, member.user.id]);
  });

  it('lists the history newest first and follows every new and deleted message after a read', async () => {
    const list = async () =>
      (await server.call('GET', `/api/v1/channels/${channelId}/messages`, undefined, member.token)).body;
    const first = await list();
    expect(first.map((m: { id: string }) => m.id)).toEqual([messageId]);
    expect(await list()).toEqual(first);

    const body = { envelope: { v: 1, text: 'ünïcødé "quoted"' }, profile: 'STRONG', counter: 1 };
    const later = (await server.call('POST', `/api/v1/channels/${channelId}/messages`, body, member.token)).body;
    expect(await list()).toEqual([later, ...first]);

    server.admin.deleteMessage(later.id);
    expect(await list()).toEqual([
      { ...later, envelope: { tombstone: true }, state: 'server_ciphertext_deleted' },
      ...first,
    ]);
  });

  it('gives a non-member nothing of a channel or workspace', async () => {
    const requests: Array<[string, string, unknown?]> = [
      ['GET', `/workspaces/${wsId}/channels`],
      ['POST', `/workspaces/${wsId}/channels`, { name: 'x' }],
      ['GET', `/workspaces/${wsId}/stats`],
      ['GET', `/workspaces/${wsId}/audit?limit=50`],
      ['GET', `/channels/${channelId}/members`],
      ['POST', `/channels/${channelId}/members`, { email: 'x@example.test' }],
      ['GET', `/channels/${channelId}/keys`],
      ['GET', `/channels/${channelId}/epoch-keys?epoch=1`],
      ['POST', `/channels/${channelId}/epoch-keys`, { epoch: 1, keys: [] }],
      ['GET', `/channels/${channelId}/messages`],
      ['POST', `/channels/${channelId}/messages`, { envelope: {}, profile: 'STRONG', counter: 1 }],
      ['GET', `/channels/${channelId}/policy?requested_profile=STRONG`],
      ['GET', `/channels/${channelId}/files`],
      ['POST', `/channels/${channelId}/files`, { envelope: {}, ciphertext_b64: '' }],
      ['GET', `/channels/${channelId}/reactions`],
      ['POST', `/messages/${messageId}/reactions`, { emoji: 'thumbsup' }],
      ['DELETE', `/messages/${messageId}/reactions/thumbsup`],
      ['GET', `/files/${fileId}`],
    ];
    for (const [method, path, body] of requests) {
      const reply = await server.call(method, `/api/v1${path}`, body, outsider.token);
      expect([method, path, reply.status]).toEqual([method, path, 404]);
      expect(Object.keys(reply.body)).toEqual(['message']);
    }
    expect((await server.call('GET', '/api/v1/workspaces', undefined, outsider.token)).body).toEqual([]);
  });

  it("keeps the owner's and creator's rights from other members", async () => {
    const requests: Array<[string, string, unknown?]> = [
      ['GET', `/workspaces/${wsId}/stats`],
      ['GET', `/workspaces/${wsId}/audit`],
      ['POST', `/channels/${channelId}/members`, { email: 'x@example.test' }],
      ['POST', `/channels/${channelId}/epoch-keys`, { epoch: 1, keys: [] }],
    ];
    for (const [method, path, body] of requests) {
      expect([path, (await server.call(method, `/api/v1${path}`, body, member.token)).status]).toEqual([path, 403]);
    }
  });

  it('names the address that has no account', async () => {
    const reply = await server.call(
      'POST',
      `/api/v1/channels/${channelId}/members`,
      { email: 'ghost@example.test' },
      owner.token,
    );
    expect(reply).toEqual({ status: 404, body: { message: 'No account found for: ghost@example.test' } });
  });

  it('serves a file as the raw bytes that were uploaded, to members only', async () => {
    const res = await fetch(`${server.url}/api/v1/files/${fileId}`, {
      headers: { authorization: `Bearer ${member.token}` },
    });
    expect(res.status).toBe(200);
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(new Uint8Array([0, 1, 2]));
    const files = await server.call('GET', `/api/v1/channels/${channelId}/files`, undefined, member.token);
    expect(files.body).toEqual([{ id: fileId, envelope: { v: 1 }, size_bytes: 3 }]);
  });
});

describe('the epoch of a posted message', () => {
  it.each<[string, Record<string, unknown>, number, number | string]>([
    ['the current epoch', { epoch: 2 }, 201, 2],
    ['an earlier epoch', { epoch: 1 }, 201, 1],
    ['no epoch: the current one', {}, 201, 2],
    ['an epoch that is no whole number: the current one', { epoch: '9' }, 201, 2],
    ['the next epoch', { epoch: 3 }, 400, "epoch 3 is above this channel's current epoch 2"],
    ['a far epoch', { epoch: 1000 }, 400, "epoch 1000 is above this channel's current epoch 2"],
  ])('%s', async (_, envelopeEpoch, status, answer) => {
    const owner = await server.register('owner');
    const channelId = await server.channel(owner);
    server.admin.updateChannel(channelId, { current_epoch: 2 });
    const messages = `/api/v1/channels/${channelId}/messages`;
    const body = { envelope: { mode: 'group', ...envelopeEpoch }, profile: 'STRONG', counter: 0 };
    const reply = await server.call('POST', messages, body, owner.token);
    expect(reply.status).toBe(status);
    if (status === 400) expect(reply.body).toEqual({ message: answer });
    else expect(reply.body.epoch).toBe(answer);
    const history = await server.call('GET', messages, undefined, owner.token);
    expect(history.body).toHaveLength(status === 400 ? 0 : 1);
  });
});

describe('epoch keys', () => {
  it('stores the creator’s copies and gives each member only the copies for their own devices', async () => {
    const creator = await server.register('creator');
    const other = await server.register('other');
    const stranger = await server.register('stranger');
    const creatorDevice = await server.device(creator.token);
    const otherDevice = await server.device(other.token, 'BASE');
    const strangerDevice = await server.device(stranger.token);
    const ch = await server.channel(creator, [other], 'K');
    const copy = (device: string, tag: string) => ({
      device_id: device,
      kem_ct_b64: tag,
      nonce_b64: tag,
      wrapped_b64: tag,
    });

    const foreign = await server.call(
      'POST',
      `/api/v1/channels/${ch}/epoch-keys`,
      { epoch: 1, keys: [copy(strangerDevice, 'x')] },
      creator.token,
    );
    expect(foreign.status).toBe(400);

    const post = await server.call(
      'POST',
      `/api/v1/channels/${ch}/epoch-keys`,
      { epoch: 1, keys: [copy(creatorDevice, 'c'), copy(otherDevice, 'o')] },
      creator.token,
    );
    expect(post.status).toBe(200);
    expect(
      (await server.call('GET', `/api/v1/channels/${ch}/epoch-keys?epoch=1`, undefined, other.token)).body,
    ).toEqual([copy(otherDevice, 'o')]);
    expect(
      (await server.call('GET', `/api/v1/channels/${ch}/epoch-keys?epoch=2`, undefined, other.token)).body,
    ).toEqual([]);
    expect((await server.call('GET', `/api/v1/channels/${ch}/epoch-keys?epoch=x`, undefined, other.token)).status).toBe(
      400,
    );

    // First copies (If-None-Match: *) for an epoch that has copies are refused and change nothing.
    const postFirstCopies = (epoch: number, keys: unknown[]) =>
      fetch(`${server.url}/api/v1/channels/${ch}/epoch-keys`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${creator.token}`, 'if-none-match': '*' },
        body: JSON.stringify({ epoch, keys }),
      });
    const refused = await postFirstCopies(1, [copy(creatorDevice, 'second'), copy(otherDevice, 'second')]);
    expect(refused.status).toBe(412);
    expect(await refused.json()).toEqual({
      message: 'Epoch 1 of this channel already has a key; a device that holds it shares it',
    });
    expect(
      (await server.call('GET', `/api/v1/channels/${ch}/epoch-keys?epoch=1`, undefined, other.token)).body,
    ).toEqual([copy(otherDevice, 'o')]);
    expect((await postFirstCopies(2, [copy(otherDevice, 'e2')])).status).toBe(200);

    // A re-share replaces the copy for the same device.
    await server.call(
      'POST',
      `/api/v1/channels/${ch}/epoch-keys`,
      { epoch: 1, keys: [copy(otherDevice, 'n')] },
      creator.token,
    );
    expect(
      (await server.call('GET', `/api/v1/channels/${ch}/epoch-keys?epoch=1`, undefined, other.token)).body,
    ).toEqual([copy(otherDevice, 'n')]);
  });
});

describe('policy', () => {
  it.each([
    ['BASE', 'BASE', false, "BASE is below this channel's minimum profile STRONG."],
    [
      'BASE',
      'STRONG',
      true,
      "STRONG meets this channel's minimum profile STRONG and the workspace's minimum profile BASE.",
    ],
    [
      'BASE',
      'ULTRA',
      true,
      "ULTRA meets this channel's minimum profile STRONG and the workspace's minimum profile BASE.",
    ],
    ['ULTRA', 'STRONG', false, "STRONG is below the workspace's minimum profile ULTRA."],
    [
      'ULTRA',
      'BASE',
      false,
      "BASE is below this channel's minimum profile STRONG and the workspace's minimum profile ULTRA.",
    ],
    [
      'ULTRA',
      'ULTRA',
      true,
      "ULTRA meets this channel's minimum profile STRONG and the workspace's minimum profile ULTRA.",
    ],
  ])('in a %s workspace, checks %s against a STRONG channel', async (wsMinimum, requested, allowed, explanation) => {
    const u = await server.register('policy');
    const ws = (await server.call('POST', '/api/v1/workspaces', { name: 'P', min_profile: wsMinimum }, u.token)).body
      .id;
    const ch = (await server.call('POST', `/api/v1/workspaces/${ws}/channels`, { name: 'p' }, u.token)).body.id;
    const reply = await server.call(
      'GET',
      `/api/v1/channels/${ch}/policy?requested_profile=${requested}`,
      undefined,
      u.token,
    );
    expect(reply).toEqual({ status: 200, body: { allowed, explanation } });
    // Posting follows the same rule.
    const post = await server.call(
      'POST',
      `/api/v1/channels/${ch}/messages`,
      { envelope: {}, profile: requested, counter: 0 },
      u.token,
    );
    expect(post.status).toBe(allowed ? 201 : 403);
    if (!allowed) expect(post.body.message).toBe(explanation);
  });
});

describe('administration', () => {
  it('counts what the workspace holds and lists its audit events, newest first', async () => {
    const owner = await server.register('owner');
    const member = await server.register('member');
    const outsider = await server.register('outsider');
    const events = async (limit = 50) =>
      (await server.call('GET', `/api/v1/workspaces/${ws}/audit?limit=${limit}`, undefined, owner.token)).body.map(
        (e: { event_type: string; scope: string }) => `${e.event_type} ${e.scope}`,
      );
    const ws = (await server.call('POST', '/api/v1/workspaces', { name: 'Adm' }, owner.token)).body.id;
    const channel = (name: string) =>
      server.call('POST', `/api/v1/workspaces/${ws}/channels`, { name }, owner.token).then((r) => r.body.id);
    const [ch, quiet] = [await channel('busy'), await channel('quiet')];
    await server.call('POST', `/api/v1/channels/${ch}/members`, { email: member.user.email }, owner.token);
    await server.device(owner.token);
    const memberDevice = await server.device(member.token);
    await server.device(outsider.token);
    await server.call('POST', '/api/v1/auth/login', { email: member.user.email, password: 'password-123' });
    const post = (counter: number, token = owner.token) =>
      server.call('POST', `/api/v1/channels/${ch}/messages`, { envelope: {}, profile: 'STRONG', counter }, token);
    const first = (await post(0)).body.id;
    await post(1);
    await post(0, member.token);
    server.admin.deleteMessage(first);
    await server.call(
      'POST',
      `/api/v1/channels/${ch}/files`,
      { envelope: {}, ciphertext_b64: Buffer.alloc(100).toString('base64') },
      owner.token,
    );
    await server.call(
      'POST',
      `/api/v1/channels/${ch}/epoch-keys`,
      { epoch: 1, keys: [{ device_id: memberDevice, kem_ct_b64: 'a', nonce_b64: 'b', wrapped_b64: 'c' }] },
      owner.token,
    );

    const all = [
      `epoch_keys.distributed channel:${ch}`,
      `file.uploaded channel:${ch}`,
      `message.deleted channel:${ch}`,
      `user.signed_in user:${member.user.id}`,
      `device.registered user:${member.user.id}`,
      `device.registered user:${owner.user.id}`,
      `member.added channel:${ch}`,
      `channel.created channel:${quiet}`,
      `channel.created channel:${ch}`,
      `workspace.created workspace:${ws}`,
    ];
    expect(await events()).toEqual(all);
    expect(await events(3)).toEqual(all.slice(0, 3));

    const stats = await server.call('GET', `/api/v1/workspaces/${ws}/stats`, undefined, owner.token);
    expect(stats).toEqual({
      status: 200,
      body: {
        channels: 2,
        members: 2,
        devices: 2,
        messages_active: 2,
        messages_deleted: 1,
        files: 1,
        file_bytes: 100,
        audit_events: all.length,
        per_channel: [
          { id: ch, name: 'busy', messages: 2, members: 2 },
          { id: quiet, name: 'quiet', messages: 0, members: 1 },
        ],
      },
    });
  });
});

describe('reactions', () => {
  it('keeps one reaction of a kind per person, announces changes and removes on request', async () => {
    const a = await server.register('ra');
    const b = await server.register('rb');
    const ch = await server.channel(a, [b], 'R');
    const msg = (
      await server.call(
        'POST',
        `/api/v1/channels/${ch}/messages`,
        { envelope: {}, profile: 'STRONG', counter: 0 },
        a.token,
      )
    ).body.id;
    const link = await server.link(b.token, ch);

    for (const who of [a, a, b])
      await server.call('POST', `/api/v1/messages/${msg}/reactions`, { emoji: 'thumbsup' }, who.token);
    const list = await server.call('GET', `/api/v1/channels/${ch}/reactions`, undefined, b.token);
    expect(list.body.map((r: { emoji: string }) => r.emoji)).toEqual(['thumbsup', 'thumbsup']);

    expect((await server.call('DELETE', `/api/v1/messages/${msg}/reactions/thumbsup`, undefined, a.token)).status).toBe(
      204,
    );
    expect((await server.call('GET', `/api/v1/channels/${ch}/reactions`, undefined, b.token)).body).toEqual([
      { message_id: msg, emoji: 'thumbsup', user_id: b.user.id },
    ]);
    await link.next((f) => f.type === 'reaction');
    link.socket.close();
  });
});
