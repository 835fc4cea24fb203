import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { jsonListLength, jsonListPieces } from './http';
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
