import { request } from 'node:http';
import { connect } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { ADMIN_BODY_BYTES } from './admin';
import { nestedDeeperThan } from './jsonDepth';
import { EPOCH_KEYS_BODY_BYTES, MESSAGE_BODY_BYTES, SMALL_BODY_BYTES } from './restApi';
import { startTestServer, type Reply, type TestServer } from './testing/testServer';

let server: TestServer;
let alice: { token: string; user: { id: string } };
let bob: { token: string; user: { id: string; email: string } };
let channelId: string;

beforeAll(async () => {
  server = await startTestServer();
  alice = await server.register('alice');
  bob = await server.register('bob');
  channelId = await server.channel(alice, [bob], 'L');
});
afterAll(() => server.stop());

const nested = (levels: number, open = '[', close = ']') => open.repeat(levels) + close.repeat(levels);

/** Posts a JSON text as it stands, which may be more than the test's own JSON writer can write. */
async function postText(path: string, text: string, token: string) {
  const res = await fetch(`${server.url}/api/v1${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: text,
  });
  return { status: res.status, body: await res.json() };
}

const BUSY = { status: 503, body: { message: 'Server busy: too many request bodies at once' } };

/** How long to wait for the server to have read what a test sent. */
const WAIT = { timeout: 10_000, interval: 20 };

const history = () => server.call('GET', `/api/v1/channels/${channelId}/messages`, undefined, alice.token);

describe('nesting depth', () => {
  it.each([
    ['a flat text', '{"a":"[[[[[[[[[["}', 3, false],
    ['escaped quotes inside a string', '{"a":"\\"[[[[[["}', 3, false],
    ['objects and arrays together', '{"a":[{"b":[1]}]}', 3, true],
    ['exactly the limit', nested(4), 4, false],
  ])('tells %s apart', (_, text, max, deeper) => {
    expect(nestedDeeperThan(text, max)).toBe(deeper);
  });
});

describe('hostile input', () => {
  it('refuses an envelope nested 100,000 levels deep, and the channel stays readable', async () => {
    const link = await server.link(bob.token, channelId);
    const deep = await postText(
      `/channels/${channelId}/messages`,
      `{"profile":"STRONG","counter":0,"envelope":{"content":${nested(100_000)}}}`,
      alice.token,
    );
    expect(deep).toEqual({ status: 400, body: { message: 'Request body is nested too deeply' } });

    const sent = await server.call(
      'POST',
      `/api/v1/channels/${channelId}/messages`,
      { profile: 'STRONG', counter: 1, envelope: { sealed_b64: 'aGk=' } },
      alice.token,
    );
    expect(sent.status).toBe(201);
    expect(await link.next((f) => f.type === 'message')).toEqual({ type: 'message', message: sent.body });
    expect(await history()).toEqual({ status: 200, body: [sent.body] });
    link.socket.close();
  });

  it.each([
    ['a message envelope', `/channels/:ch/messages`, { profile: 'STRONG', counter: 2 }, 'envelope is too large'],
    ['a file envelope', `/channels/:ch/files`, { ciphertext_b64: 'AAAA' }, 'envelope is too large'],
  ])('refuses %s larger than a stored record may be', async (_, path, body, message) => {
    const envelope = { sealed_b64: 'A'.repeat(1024 * 1024) };
    const reply = await server.call(
      'POST',
      `/api/v1${path.replace(':ch', channelId)}`,
      { ...body, envelope },
      alice.token,
    );
    expect(reply).toEqual({ status: 400, body: { message } });
  });

  it('refuses an epoch-key copy whose text fields are far longer than any real one', async () => {
    const device = await server.device(alice.token);
    const reply = await server.call(
      'POST',
      `/api/v1/channels/${channelId}/epoch-keys`,
      { epoch: 1, keys: [{ device_id: device, kem_ct_b64: 'A'.repeat(100_000), nonce_b64: 'n', wrapped_b64: 'w' }] },
      alice.token,
    );
    expect(reply).toEqual({ status: 400, body: { message: 'keys[0].kem_ct_b64 is too long' } });
  });

  it('drops a realtime frame of 100,000 nested arrays and goes on relaying', async () => {
    const [a, b] = await Promise.all([server.link(alice.token, channelId), server.link(bob.token, channelId)]);
    a.socket.send(nested(100_000));
    a.socket.send(`{"type":"signal","sdp":${nested(100_000)}}`);
    a.socket.send(JSON.stringify({ type: 'call-end' }));
    expect(await b.next((f) => f.type === 'call-end')).toEqual({ type: 'call-end', from: alice.user.id });
    expect(b.frames).toEqual([{ type: 'call-end', from: alice.user.id }]);
    expect((await history()).status).toBe(200);
    a.socket.close();
    b.socket.close();
  });

  it('ends only the connection of an upgrade request it cannot read', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const socket = connect(server.port, '127.0.0.1');
    const closed = new Promise<string>((resolve) => {
      let answer = '';
      socket.on('data', (chunk) => (answer += chunk.toString()));
      socket.on('close', () => resolve(answer));
    });
    socket.write('GET //[ HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n');
    await closed;
    expect((await history()).status).toBe(200);
    expect(logged).toHaveBeenCalledWith('devserver: realtime upgrade failed', expect.any(TypeError));
    logged.mockRestore();
  });
});

describe('body size', () => {
  const uploadBody = (b64Length: number) => ({ envelope: { v: 1 }, ciphertext_b64: 'A'.repeat(b64Length) });
  const messageBody = (b64Length: number) => ({
    profile: 'STRONG',
    counter: 9,
    envelope: { sealed_b64: 'A'.repeat(b64Length) },
  });
  const BIG = 68 * 1024 * 1024;

  // A file above the general body limit still uploads; the small server below shows that other
  // requests keep that limit.
  it('with the default limits takes a file upload above the general limit', async () => {
    const reply = await server.call('POST', `/api/v1/channels/${channelId}/files`, uploadBody(BIG), alice.token);
    expect(reply.status).toBe(201);
    expect(reply.body.size_bytes).toBe((BIG * 3) / 4);
  }, 60_000);

  describe('with an upload limit of its own', () => {
    let small: TestServer;
    let owner: { token: string };
    let ch: string;
    beforeAll(async () => {
      small = await startTestServer({ maxBodyBytes: 2000, maxUploadBodyBytes: 5000 });
      owner = await small.register('owner');
      ch = await small.channel(owner);
    }, 30_000);
    afterAll(() => small.stop());

    it.each([
      ['a file upload within it', 'files', uploadBody(4000), 201],
      ['a file upload above it', 'files', uploadBody(6000), 413],
      ['a message within it but above the general limit', 'messages', messageBody(4000), 413],
    ])('answers %s', async (_, route, body, status) => {
      const reply = await small.call('POST', `/api/v1/channels/${ch}/${route}`, body, owner.token);
      expect(reply.status).toBe(status);
      if (status === 413) expect(reply.body).toEqual({ message: 'Request body too large' });
    });
  });
});

/**
 * A POST whose headers declare `bytes` of body, and whose body comes only as the test sends it
 * (with any refusal answered before that), from `from` (a loopback address: any of 127.0.0.0/8
 * reaches the server).
 */
function slowPost(base: TestServer, path: string, bytes: number, token?: string, from = '127.0.0.1') {
  const req = request(`${base.url}${path}`, {
    method: 'POST',
    localAddress: from,
    agent: false,
    headers: {
      'content-type': 'application/json',
      'content-length': bytes,
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    },
  });
  let answered = false;
  const answer = new Promise<Reply>((resolve, reject) => {
    req.on('response', (res) => {
      let text = '';
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => {
        answered = true;
        resolve({ status: res.statusCode!, body: JSON.parse(text) });
        req.destroy();
      });
    });
    req.on('error', reject);
  });
  req.flushHeaders();
  const send = (text: string) => void (answered || req.destroyed || req.write(text));
  return {
    answer,
    send,
    finish: (text: string) => (req.end(text), answer),
    /**
     * Sends `text` at `bytesPerSecond`, reckoned by the clock so that a late timer catches up,
     * then ends the body (unless answered before); resolves with the answer.
     */
    sendAt(text: string, bytesPerSecond: number) {
      const started = performance.now();
      let sent = 0;
      const tick = setInterval(() => {
        const due = Math.min(text.length, Math.floor(((performance.now() - started) * bytesPerSecond) / 1000));
        send(text.slice(sent, due));
        sent = due;
        if (sent === text.length || answered) {
          clearInterval(tick);
          if (!answered) req.end();
        }
      }, 20);
      return answer.finally(() => clearInterval(tick));
    },
  };
}

/** A JSON object of exactly `bytes` bytes. */
const padded = (bytes: number) => JSON.stringify({ pad: 'x'.repeat(bytes - '{"pad":""}'.length) });

/** A file upload body of exactly `bytes` bytes (a multiple of 4 beside its 40 bytes of JSON). */
const uploadOf = (bytes: number) => {
  const text = JSON.stringify({ envelope: { v: 1 }, ciphertext_b64: 'A'.repeat(bytes - 40) });
  expect(text).toHaveLength(bytes);
  return text;
};

describe('the body of a route that takes no file', () => {
  it.each([
    ['sign-in', '/api/v1/auth/login', SMALL_BODY_BYTES, false, 401],
    ['registration', '/api/v1/auth/register', SMALL_BODY_BYTES, false, 400],
    ['adding a member', '/api/v1/channels/:ch/members', SMALL_BODY_BYTES, true, 400],
    ['a message', '/api/v1/channels/:ch/messages', MESSAGE_BODY_BYTES, true, 400],
    ['epoch keys', '/api/v1/channels/:ch/epoch-keys', EPOCH_KEYS_BODY_BYTES, true, 400],
    ['an admin change', '/__admin/ldap-users', ADMIN_BODY_BYTES, false, 400],
  ])('of %s is refused past its limit before it is read', async (_, route, limit, signedIn, statusAtLimit) => {
    const path = route.replace(':ch', channelId);
    const token = signedIn ? alice.token : undefined;
    // Nothing of the body is ever sent: only a refusal made before reading can answer.
    const refused = slowPost(server, path, limit + 1, token);
    expect(await refused.answer).toEqual({ status: 413, body: { message: 'Request body too large' } });
    // A body of the limit itself is read, and judged on what it holds.
    expect((await slowPost(server, path, limit, token).finish(padded(limit))).status).toBe(statusAtLimit);
  });
});

describe('all bodies read at once', () => {
  it('are bounded: past the bound a body is answered 503, nothing stored is lost, and bodies are taken again once read', async () => {
    const busy = await startTestServer({ maxUploadBytesInFlight: 100_000 });
    try {
      const owner = await busy.register('owner');
      const ch = await busy.channel(owner);
      const message = { profile: 'STRONG', counter: 0, envelope: { sealed_b64: 'aGk=' } };
      const kept = await busy.call('POST', `/api/v1/channels/${ch}/messages`, message, owner.token);
      expect(kept.status).toBe(201);

      // 59 kB held while the rest of its body comes slowly.
      const files = `/api/v1/channels/${ch}/files`;
      const first = uploadOf(60_000);
      const slow = slowPost(busy, files, first.length, owner.token);
      slow.send(first.slice(0, 59_000));
      await vi.waitFor(() => expect(busy.heldBodyBytes()).toBe(59_000), WAIT);

      const refused = slowPost(busy, files, 50_000, owner.token);
      expect(await refused.finish(uploadOf(50_000))).toEqual(BUSY);
      // Small bodies still fit beside it.
      const beside = await busy.call(
        'POST',
        `/api/v1/channels/${ch}/messages`,
        { ...message, counter: 1 },
        owner.token,
      );
      expect(beside.status).toBe(201);

      expect((await slow.finish(first.slice(59_000))).status).toBe(201);
      expect((await busy.call('POST', files, JSON.parse(uploadOf(60_000)), owner.token)).status).toBe(201);
      const history = await busy.call('GET', `/api/v1/channels/${ch}/messages`, undefined, owner.token);
      expect(history.body.map((m: { id: string }) => m.id)).toEqual([beside.body.id, kept.body.id]);
      expect((await busy.call('GET', files, undefined, owner.token)).body).toHaveLength(2);
      expect(busy.heldBodyBytes()).toBe(0);
    } finally {
      await busy.stop();
    }
  });
});

type Account = Awaited<ReturnType<TestServer['register']>>;

describe('slow clients', () => {
  let shared: TestServer;
  let owner: Account;
  let other: Account;
  let ch: string;
  beforeAll(async () => {
    shared = await startTestServer({
      maxUploadBytesInFlight: 200_000,
      maxUploadBytesPerClient: 100_000,
      maxSmallBodyBytesInFlight: 200_000,
      maxSmallBodyBytesPerClient: 100_000,
    });
    owner = await shared.register('owner');
    other = await shared.register('other');
    ch = await shared.channel(owner, [other]);
  }, 30_000);
  afterAll(() => shared.stop());

  /** A message of `bytes` bytes. */
  const messageOf = (bytes: number) => {
    const body = { profile: 'STRONG', counter: 0, envelope: { sealed_b64: '' } };
    body.envelope.sealed_b64 = 'A'.repeat(bytes - JSON.stringify(body).length);
    return body;
  };

  /** A 95 kB upload by `account` from `from`, 90 kB of it sent; `finish` sends the rest. */
  const mostOfAnUpload = (path: string, account: Account, from?: string) => {
    const upload = uploadOf(95_000);
    const post = slowPost(shared, path, upload.length, account.token, from);
    post.send(upload.slice(0, 90_000));
    return { answer: post.answer, finish: () => post.finish(upload.slice(90_000)) };
  };

  it('hold only what they sent: many slow sign-ins leave room for a signed-in send from another client', async () => {
    const signIns = Array.from({ length: 16 }, () => slowPost(shared, '/api/v1/auth/login', SMALL_BODY_BYTES));
    for (const signIn of signIns) signIn.send('{');
    // Each holds the one byte it sent, not what it declared.
    await vi.waitFor(() => expect(shared.heldBodyBytes()).toBe(signIns.length), WAIT);

    const sent = await shared.call('POST', `/api/v1/channels/${ch}/messages`, messageOf(60_000), owner.token);
    expect(sent.status).toBe(201);
    for (const signIn of signIns) {
      expect((await signIn.finish(padded(SMALL_BODY_BYTES).slice(1))).status).toBe(401);
    }
    expect(shared.heldBodyBytes()).toBe(0);
  });

  it('hold at most a share each: an account past it is refused while another account sends', async () => {
    const files = `/api/v1/channels/${ch}/files`;
    const slow = mostOfAnUpload(files, owner);
    await vi.waitFor(() => expect(shared.heldBodyBytes()).toBe(90_000), WAIT);

    // The same account's second slow upload passes its share as its bytes come.
    const upload = uploadOf(95_000);
    const second = slowPost(shared, files, upload.length, owner.token);
    second.send(upload.slice(0, 20_000));
    const sent = await shared.call('POST', `/api/v1/channels/${ch}/messages`, messageOf(60_000), other.token);
    expect(sent.status).toBe(201);
    expect(await second.answer).toEqual(BUSY);

    expect((await slow.finish()).status).toBe(201);
    expect(shared.heldBodyBytes()).toBe(0);
  });

  it('hold at most a share per address: two greedy accounts of one address leave the uploads room for others, and messages and sign-ins theirs', async () => {
    const [a, b, c, honest] = await Promise.all([
      shared.register('a'),
      shared.register('b'),
      shared.register('c'),
      shared.register('honest'),
    ]);
    const room = await shared.channel(owner, [a, b, c, honest]);
    const files = `/api/v1/channels/${room}/files`;
    // Each account begins a large upload and sends most of it.
    const first = mostOfAnUpload(files, a);
    await vi.waitFor(() => expect(shared.heldBodyBytes()).toBe(90_000), WAIT);
    const second = mostOfAnUpload(files, b);
    expect(await second.answer).toEqual(BUSY);
    const elsewhere = mostOfAnUpload(files, c, '127.0.0.2');
    await vi.waitFor(() => expect(shared.heldBodyBytes()).toBe(180_000), WAIT);

    // The uploads' room is nearly all held, some of it by this same address.
    const sent = await shared.call('POST', `/api/v1/channels/${room}/messages`, messageOf(60_000), honest.token);
    expect(sent.status).toBe(201);
    const signIn = await shared.call('POST', '/api/v1/auth/login', {
      email: honest.user.email,
      password: 'password-123',
    });
    expect(signIn.status).toBe(200);

    expect((await first.finish()).status).toBe(201);
    expect((await elsewhere.finish()).status).toBe(201);
    expect(shared.heldBodyBytes()).toBe(0);
  });
});

describe('a body read slowly', () => {
  let slowServer: TestServer;
  let owner: Account;
  let files: string;
  beforeAll(async () => {
    // A body that keeps the rate lasts many windows, and longer than a request's headers may take.
    slowServer = await startTestServer({ minBodyBytesPerSecond: 2000, bodyRateWindowMs: 250, headersTimeoutMs: 300 });
    owner = await slowServer.register('owner');
    files = `/api/v1/channels/${await slowServer.channel(owner)}/files`;
  }, 30_000);
  afterAll(() => slowServer.stop());

  const TIMED_OUT = { status: 408, body: { message: 'Request body timed out' } };

  it.each([
    ['stops after a quick start', 0],
    ['sends a byte every 50 ms after a quick start', 20],
  ])('is answered 408 when it %s, and gives back what it held; what is stored stays', async (_, trickle) => {
    const stored = await slowServer.call('POST', files, JSON.parse(uploadOf(1000)), owner.token);
    expect(stored.status).toBe(201);

    // Far more than a window asks for at first, then two seconds below the rate (or nothing).
    const upload = uploadOf(20_040);
    const slow = slowPost(slowServer, files, upload.length, owner.token);
    slow.send(upload.slice(0, 20_000));
    const answer = trickle > 0 ? slow.sendAt(upload.slice(20_000), trickle) : slow.answer;
    expect(await answer).toEqual(TIMED_OUT);
    expect(slowServer.heldBodyBytes()).toBe(0);

    const list = await slowServer.call('GET', files, undefined, owner.token);
    expect(list.body.map((f: { id: string }) => f.id)).toContain(stored.body.id);
  });

  it.each([
    ['', 0],
    [', also while the server is busy for longer than a window now and then', 700],
  ])('is never cut while it keeps the rate, however long it takes%s', async (_, busyMs) => {
    // The server's own delay: its thread held, as by a long task, with the body's bytes waiting.
    const busy = setInterval(() => {
      const until = performance.now() + busyMs;
      while (performance.now() < until);
    }, 900);
    try {
      // A quarter above the rate for about three seconds: twelve windows.
      const upload = uploadOf(7_500);
      const steady = slowPost(slowServer, files, upload.length, owner.token);
      const answer = await steady.sendAt(upload, 2500);
      expect(answer.status).toBe(201);
      expect(answer.body.size_bytes).toBe(((upload.length - 40) * 3) / 4);
    } finally {
      clearInterval(busy);
    }
  });
});
