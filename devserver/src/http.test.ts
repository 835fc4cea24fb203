import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { IncomingMessage } from 'node:http';
import { PassThrough } from 'node:stream';
import { BodyBudget, HttpError, jsonListLength, jsonListPieces, readJsonBody } from './http';
import { startTestServer, type TestServer } from './testing/testServer';

const entries = (...texts: string[]) => texts.map((t) => Buffer.from(t));

describe('a list answer written in pieces', () => {
  it.each<[string, string[], number, string[]]>([
    ['no entries', [], 8, ['[]']],
    ['one entry', ['{"a":1}'], 1024, ['[{"a":1}]']],
    ['entries that fit one piece', ['1', '"é"', '{}'], 1024, ['[1,"é",{}]']],
    ['a piece cut after each entry that fills it', ['"abcd"', '"efgh"', '"ij"'], 6, ['["abcd"', ',"efgh"', ',"ij"]']],
    ['an entry larger than a piece, kept whole', ['"0123456789"', '2'], 4, ['["0123456789"', ',2]']],
  ])('%s', (_, texts, pieceBytes, expected) => {
    const list = entries(...texts);
    const pieces = [...jsonListPieces(list, pieceBytes)].map((piece) => piece.toString());
    expect(pieces).toEqual(expected);
    expect(jsonListLength(list)).toBe(Buffer.byteLength(pieces.join('')));
    expect(JSON.parse(pieces.join(''))).toEqual(texts.map((t) => JSON.parse(t)));
  });

  it('keeps every piece near its size, whatever the number of entries', () => {
    const list = Array.from({ length: 10_000 }, (_, i) =>
      Buffer.from(JSON.stringify({ n: i, pad: 'x'.repeat(i % 50) })),
    );
    const pieces = [...jsonListPieces(list, 4096)];
    const largestEntry = Math.max(...list.map((e) => e.length));
    expect(pieces.length).toBeGreaterThan(100);
    for (const piece of pieces) expect(piece.length).toBeLessThan(4096 + largestEntry + 2);
    expect(JSON.parse(Buffer.concat(pieces).toString())).toHaveLength(10_000);
  });
});

describe('the history answer', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server.stop());

  it('comes whole and in order when it spans many pieces', async () => {
    const alice = await server.register('alice');
    const channelId = await server.channel(alice, [], 'H');
    // Several megabytes: the answer goes out in more than one piece.
    const COUNT = 40;
    const posted: string[] = [];
    for (let n = 0; n < COUNT; n++) {
      const body = { envelope: { epoch: 1, ct_b64: `${n}`.padEnd(150_000, 'A') }, profile: 'STRONG', counter: n };
      const reply = await server.call('POST', `/api/v1/channels/${channelId}/messages`, body, alice.token);
      posted.push(reply.body.id);
    }
    const res = await fetch(`${server.url}/api/v1/channels/${channelId}/messages`, {
      headers: { authorization: `Bearer ${alice.token}` },
    });
    const bytes = Buffer.from(await res.arrayBuffer());
    expect(res.status).toBe(200);
    expect(Number(res.headers.get('content-length'))).toBe(bytes.length);
    const history = JSON.parse(bytes.toString()) as Array<{ id: string; counter: number }>;
    expect(history.map((m) => m.id)).toEqual(posted.reverse());
    expect(history.map((m) => m.counter)).toEqual([...Array(COUNT).keys()].reverse());
  }, 60_000);
});

describe('the bound on all bodies being read at once', () => {
  const BUSY = new HttpError(503, 'Server busy: too many request bodies at once');
  /** A request body that arrives as the test writes it, with the headers given. */
  const incoming = (headers: Record<string, string> = {}) =>
    Object.assign(new PassThrough(), { headers }) as PassThrough & IncomingMessage;

  it('holds the bytes of a body as they arrive until it is read, and refuses what would pass the bound', async () => {
    const budget = new BodyBudget(1000);
    const first = incoming({ 'content-length': '600' });
    const reading = readJsonBody(first, 10_000, budget, 'first');
    // What a body declares holds nothing: a client that sends slowly holds only what it sent.
    expect(budget.heldBytes).toBe(0);
    first.write(`{"pad":"${'x'.repeat(582)}`);
    await vi.waitFor(() => expect(budget.heldBytes).toBe(590));

    const second = incoming({ 'content-length': '500' });
    const refused = readJsonBody(second, 10_000, budget, 'second');
    second.end(JSON.stringify({ pad: 'y'.repeat(488) }));
    await expect(refused).rejects.toEqual(BUSY);
    expect(budget.heldBytes).toBe(590);

    first.end('xxxxxxxx"}');
    expect(await reading).toEqual({ pad: 'x'.repeat(590) });
    expect(budget.heldBytes).toBe(0);
    const third = incoming({ 'content-length': '1000' });
    third.end(JSON.stringify({ pad: 'z'.repeat(1000 - 12) }));
    await expect(readJsonBody(third, 10_000, budget, 'third')).resolves.toEqual({ pad: 'z'.repeat(988) });
  });

  it('gives one client at most its share, and leaves the rest to the others', async () => {
    const budget = new BodyBudget(1000, 600);
    const held = incoming();
    const holding = readJsonBody(held, 10_000, budget, 'greedy');
    held.write(' '.repeat(400));
    await vi.waitFor(() => expect(budget.heldBy('greedy')).toBe(400));

    const more = incoming();
    const refused = readJsonBody(more, 10_000, budget, 'greedy');
    more.end(`[${' '.repeat(298)}]`);
    await expect(refused).rejects.toEqual(BUSY);

    const other = incoming();
    const beside = readJsonBody(other, 10_000, budget, 'other');
    other.end(`[${' '.repeat(498)}]`);
    await expect(beside).resolves.toEqual([]);
    expect([budget.heldBytes, budget.heldBy('greedy'), budget.heldBy('other')]).toEqual([400, 400, 0]);
    held.end('{}');
    await expect(holding).resolves.toEqual({});
    expect(budget.heldBytes).toBe(0);
  });

  it('gives up a body that sends nothing for the stall timeout, and gives back what it held', async () => {
    const budget = new BodyBudget(1000, 1000, 50);
    const stalled = incoming({ 'content-length': '100' });
    const reading = readJsonBody(stalled, 10_000, budget, 'slow');
    stalled.write('{"a":');
    await expect(reading).rejects.toEqual(new HttpError(408, 'Request body timed out'));
    expect(budget.heldBytes).toBe(0);
  });

  it.each([
    ['declares no length', {}, 10_000, 500, BUSY],
    ['declares less than it sends', { 'content-length': '10' }, 10_000, 500, BUSY],
    ['passes its own limit', {}, 700, 10_000, new HttpError(413, 'Request body too large')],
  ])(
    'counts the bytes of a body that %s as they come, and gives them back when it is refused',
    async (_, headers, limit, bound, refusal) => {
      const budget = new BodyBudget(bound);
      const req = incoming(headers);
      const reading = readJsonBody(req, limit, budget);
      req.end(`[${' '.repeat(900)}]`);
      await expect(reading).rejects.toEqual(refusal);
      expect(budget.heldBytes).toBe(0);
    },
  );
});
