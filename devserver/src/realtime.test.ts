import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEFAULT_MAX_QUEUED_BYTES } from './realtime';
import { openSocket, startTestServer, type Link, type TestServer } from './testing/testServer';

let server: TestServer;
let alice: { token: string; user: { id: string; email: string } };
let bob: { token: string; user: { id: string; email: string } };
let channelId: string;

beforeAll(async () => {
  server = await startTestServer();
  alice = await server.register('alice');
  bob = await server.register('bob');
  channelId = await server.channel(alice, [bob], 'RT');
});
afterAll(() => server.stop());

const post = (token: string, body: Record<string, unknown>) =>
  server.call('POST', `/api/v1/channels/${channelId}/messages`, { profile: 'STRONG', ...body }, token);

describe('tickets', () => {
  it('admits a ticket once', async () => {
    const { ticket } = (await server.call('POST', '/api/v1/ws-ticket', undefined, alice.token)).body;
    const socket = await openSocket(server.url, ticket, channelId);
    socket.close();
    await expect(openSocket(server.url, ticket, channelId)).rejects.toThrow('refused: 401');
  });

  it('refuses a ticket past its lifetime', async () => {
    const { ticket } = (await server.call('POST', '/api/v1/ws-ticket', undefined, alice.token)).body;
    server.admin.advanceClock(31);
    await expect(openSocket(server.url, ticket, channelId)).rejects.toThrow('refused: 401');
  });

  it("refuses a link to a channel the ticket's user is not in", async () => {
    const carol = await server.register('carol');
    const { ticket } = (await server.call('POST', '/api/v1/ws-ticket', undefined, carol.token)).body;
    await expect(openSocket(server.url, ticket, channelId)).rejects.toThrow('refused: 404');
  });
});

describe('server events and relayed call frames', () => {
  it('pushes a stored message to every link of the channel, the sender’s included', async () => {
    const [a, b] = await Promise.all([server.link(alice.token, channelId), server.link(bob.token, channelId)]);
    const sent = (await post(alice.token, { envelope: { mode: 'group', epoch: 1 }, counter: 4 })).body;
    for (const link of [a, b]) {
      expect(await link.next((f) => f.type === 'message')).toEqual({ type: 'message', message: sent });
      link.socket.close();
    }
    expect(sent).toMatchObject({ sender_id: alice.user.id, epoch: 1, counter: 4, state: 'active' });
  });

  it('relays call frames to the other links only, with the sender’s id as `from`', async () => {
    const [a, b] = await Promise.all([server.link(alice.token, channelId), server.link(bob.token, channelId)]);
    a.socket.send(JSON.stringify({ type: 'call-invite', from: 'someone-else' }));
    a.socket.send(JSON.stringify({ type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0' } }));
    a.socket.send(JSON.stringify({ type: 'message', message: { id: 'forged' } }));
    a.socket.send('not json');
    a.socket.send(JSON.stringify({ type: 'call-end' }));
    b.socket.send(JSON.stringify({ type: 'ice', candidate: { candidate: 'c' } }));
    b.socket.send(JSON.stringify({ type: 'call-end' }));
    // Frames of one link stay in order, so once the closing call-end is in, all before it are too.
    await Promise.all([a, b].map((l) => l.next((f) => f.type === 'call-end')));

    expect(b.frames).toEqual([
      { type: 'call-invite', from: alice.user.id },
      { type: 'signal', kind: 'offer', sdp: { type: 'offer', sdp: 'v=0' }, from: alice.user.id },
      { type: 'call-end', from: alice.user.id },
    ]);
    expect(a.frames).toEqual([
      { type: 'ice', candidate: { candidate: 'c' }, from: bob.user.id },
      { type: 'call-end', from: bob.user.id },
    ]);
    a.socket.close();
    b.socket.close();
  });

  it.each(['call-invite', 'call-ringing', 'call-busy', 'call-accept', 'call-end', 'signal', 'ice'])(
    'relays a %s frame to the channel’s other links, stamped with the sender’s id',
    async (type) => {
      const [a, b] = await Promise.all([server.link(alice.token, channelId), server.link(bob.token, channelId)]);
      a.socket.send(JSON.stringify({ type, call_id: 'c1', from: 'forged' }));
      // A frame b sends after a's is relayed back to a, so a has had its own frame by then if ever.
      expect(await b.next((f) => f.type === type)).toEqual({ type, call_id: 'c1', from: alice.user.id });
      b.socket.send(JSON.stringify({ type: 'call-end', call_id: 'done' }));
      await a.next((f) => f.call_id === 'done');
      expect(a.frames).toEqual([{ type: 'call-end', call_id: 'done', from: bob.user.id }]);
      a.socket.close();
      b.socket.close();
    },
  );
});

describe('message expiry', () => {
  it('replaces an expired envelope with a tombstone and announces the deletion', async () => {
    const link = await server.link(bob.token, channelId);
    const timed = (await post(alice.token, { envelope: { sealed_b64: 'aGk=' }, counter: 1, expiry_secs: 30 })).body;
    const kept = (await post(alice.token, { envelope: { sealed_b64: 'aGk=' }, counter: 2 })).body;

    expect(server.admin.advanceClock(29).expired).toBe(0);
    expect(server.admin.advanceClock(2).expired).toBe(1);
    expect(await link.next((f) => f.type === 'message_deleted')).toEqual({
      type: 'message_deleted',
      message_id: timed.id,
    });

    const list = (await server.call('GET', `/api/v1/channels/${channelId}/messages`, undefined, bob.token)).body;
    const byId = new Map(list.map((m: { id: string }) => [m.id, m]));
    expect(byId.get(timed.id)).toEqual({ ...timed, envelope: { tombstone: true }, state: 'server_ciphertext_deleted' });
    expect(byId.get(kept.id)).toEqual(kept);
    // Newest first.
    expect(list[0].id).toBe(kept.id);
    link.socket.close();
  });

  it('expires messages at the channel’s retention limit when it comes before the timer', async () => {
    const ws = (await server.call('POST', '/api/v1/workspaces', { name: 'Ret' }, alice.token)).body.id;
    const ch = (await server.call('POST', `/api/v1/workspaces/${ws}/channels`, { name: 'ret' }, alice.token)).body.id;
    server.admin.updateChannel(ch, { max_retention_secs: 60 });
    const msg = (
      await server.call(
        'POST',
        `/api/v1/channels/${ch}/messages`,
        { envelope: {}, profile: 'STRONG', counter: 0, expiry_secs: 3600 },
        alice.token,
      )
    ).body;
    server.admin.advanceClock(61);
    const list = (await server.call('GET', `/api/v1/channels/${ch}/messages`, undefined, alice.token)).body;
    expect(list).toEqual([{ ...msg, envelope: { tombstone: true }, state: 'server_ciphertext_deleted' }]);
    const stats = (await server.call('GET', `/api/v1/workspaces/${ws}/stats`, undefined, alice.token)).body;
    expect(stats).toMatchObject({ messages_active: 0, messages_deleted: 1 });
  });
});

describe('a link that does not read', () => {
  const LIMIT = 1024 * 1024;
  // `above`: which bounds the flood passes, its configured one (1 MiB) or also the default
  // (16 MiB). Only a flood between the two tells a server that keeps to the configured bound from
  // one that uses the default; what the system's socket buffers take on the way (a few MB on
  // loopback) is far less than the 14 MB between.
  it.each([
    { flood: 'between its bound and the default', frames: 15, frameBytes: 1_000_000, above: 'limit' },
    { flood: 'far above both bounds', frames: 48, frameBytes: 1_000_000, above: 'both' },
    { flood: 'below its bound', frames: 4, frameBytes: 200_000, above: 'neither' },
  ] as const)(
    'sent a flood $flood, is kept until more than its own bound waits for it',
    async (row) => {
      const { frames, frameBytes, above } = row;
      expect(frames * frameBytes > LIMIT).toBe(above !== 'neither');
      expect(frames * frameBytes > DEFAULT_MAX_QUEUED_BYTES).toBe(above === 'both');
      const dropped = above !== 'neither';

      const limited = await startTestServer({ maxQueuedBytesPerLink: LIMIT });
      try {
        const [a, b, c] = await Promise.all(['ann', 'ben', 'cid'].map((name) => limited.register(name)));
        const ch = await limited.channel(a!, [b!, c!], 'Q');
        const [sender, reader, stalled] = await Promise.all([a, b, c].map((u) => limited.link(u!.token, ch)));
        stalled!.socket.pause();
        const closed = new Promise<string>((resolve) => stalled!.socket.once('close', () => resolve('closed')));

        // Each frame goes once the reading link has the one before, so that link never falls behind.
        const filler = 'x'.repeat(frameBytes);
        for (let n = 0; n < frames; n++) {
          sender!.socket.send(JSON.stringify({ type: 'ice', candidate: { candidate: filler }, n }));
          await reader!.next((f) => f.n === n);
        }
        sender!.socket.send(JSON.stringify({ type: 'call-end' }));
        // Frames are relayed to every link at once, so the stalled one has had its share too.
        await reader!.next((f) => f.type === 'call-end');
        expect(reader!.frames.filter((f) => f.type === 'ice').map((f) => f.n)).toEqual([...Array(frames).keys()]);

        stalled!.socket.resume();
        const outcome = await Promise.race([
          closed,
          stalled!.next((f) => f.type === 'call-end').then(() => 'read all'),
        ]);
        if (dropped) {
          expect(outcome).toBe('closed');
          expect(stalled!.frames.length).toBeLessThan(frames);
        } else {
          expect(outcome).toBe('read all');
          expect(stalled!.frames.filter((f) => f.type === 'ice')).toHaveLength(frames);
          expect(stalled!.socket.readyState).toBe(stalled!.socket.OPEN);
          stalled!.socket.close();
        }
        sender!.socket.close();
        reader!.socket.close();
      } finally {
        await limited.stop();
      }
    },
    60_000,
  );
});

describe('dropping every link (admin.dropRealtimeLinks)', () => {
  // A server of its own, so that no other test's link is counted.
  let own: TestServer;
  let ann: { token: string; user: { id: string; email: string } };
  let ben: { token: string; user: { id: string; email: string } };
  let ch: string;
  beforeAll(async () => {
    own = await startTestServer();
    [ann, ben] = await Promise.all([own.register('ann'), own.register('ben')]);
    ch = await own.channel(ann, [ben], 'D');
  });
  afterAll(() => own.stop());

  const closeCode = (link: Link) => new Promise<number>((resolve) => link.socket.once('close', resolve));

  it('cuts each open link as a network would, and a new ticket links again and receives frames', async () => {
    const links = await Promise.all([own.link(ann.token, ch), own.link(ben.token, ch), own.link(ben.token, ch)]);
    const codes = Promise.all(links.map(closeCode));

    expect(own.admin.dropRealtimeLinks()).toBe(3);
    // 1006: closed without a closing frame, as a browser reports a cut connection.
    expect(await codes).toEqual([1006, 1006, 1006]);

    expect((await own.call('GET', `/api/v1/channels/${ch}/messages`, undefined, ben.token)).status).toBe(200);
    const again = await own.link(ben.token, ch);
    const sent = await own.call(
      'POST',
      `/api/v1/channels/${ch}/messages`,
      { profile: 'STRONG', counter: 0, envelope: { sealed_b64: 'aGk=' } },
      ann.token,
    );
    expect(await again.next((f) => f.type === 'message')).toEqual({ type: 'message', message: sent.body });
    const closed = closeCode(again);
    expect(own.admin.dropRealtimeLinks()).toBe(1);
    expect(await closed).toBe(1006);
    expect(own.admin.dropRealtimeLinks()).toBe(0);
  });

  it('is offered over HTTP too', async () => {
    const link = await own.link(ann.token, ch);
    const closed = closeCode(link);
    const reply = await fetch(`${own.url}/__admin/realtime-links/drop`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{}',
    });
    expect(await reply.json()).toEqual({ dropped: 1 });
    expect(await closed).toBe(1006);
  });
});

describe('periodic frames', () => {
  /**
   * Opens Ann's and Ben's links to one channel of a server that pings every `realtimePingMs`,
   * waits for `ready` (if given), then relays a marker from Ben to Ann, so every frame sent to Ann
   * before it is in; gives back each link's frames.
   */
  async function framesOfTwoLinks(
    realtimePingMs: number,
    ready = (_links: Link[]): Promise<unknown> => Promise.resolve(),
  ) {
    const own = await startTestServer({ realtimePingMs });
    try {
      const [ann, ben] = await Promise.all([own.register('ann'), own.register('ben')]);
      const ch = await own.channel(ann, [ben], 'P');
      const [a, b] = await Promise.all([own.link(ann.token, ch), own.link(ben.token, ch)]);
      await ready([a, b]);
      b.socket.send(JSON.stringify({ type: 'call-end', call_id: 'marker' }));
      await a.next((f) => f.call_id === 'marker');
      for (const link of [a, b]) link.socket.close();
      return [a.frames, b.frames] as const;
    } finally {
      await own.stop();
    }
  }

  it.each([
    ['sends a ping as a link opens, before the first interval is over', 60_000, ['ping']],
    ['sends none when the interval is 0', 0, []],
  ])('%s', async (_, realtimePingMs, first) => {
    const [ann] = await framesOfTwoLinks(realtimePingMs);
    expect(ann.map((f) => f.type)).toEqual([...first, 'call-end']);
  });

  it.each([
    ['sends each open link a ping every interval', 40, 3],
    ['sends none when the interval is 0', 0, 0],
  ])('%s', async (_, realtimePingMs, pings) => {
    const pinged = (l: Link) => l.next(() => l.frames.filter((f) => f.type === 'ping').length >= pings);
    const frames = await framesOfTwoLinks(realtimePingMs, (links) => Promise.all(pings ? links.map(pinged) : []));
    for (const linkFrames of frames) expect(linkFrames.some((f) => f.type === 'ping')).toBe(pings > 0);
  });
});
