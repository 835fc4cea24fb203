import { describe, expect, it, vi } from 'vitest';
import type { IncomingMessage } from 'node:http';
import { PassThrough } from 'node:stream';
import { HttpError } from './http';
import { BodyBudget, type PoolLimits, readJsonBody } from './requestBodies';

const BUSY = new HttpError(503, 'Server busy: too many request bodies at once');
/** Small bodies with room enough never to be the bound under test. */
const ROOMY: PoolLimits = { totalBytes: 1e9, perClientBytes: 1e9 };
const budgetOf = (totalBytes: number, perClientBytes = totalBytes, rate = { minBytesPerSecond: 0, windowMs: 1000 }) =>
  new BodyBudget({ totalBytes, perClientBytes }, ROOMY, rate);

/** A request body that arrives as the test writes it, from `address`, with the headers given. */
const incoming = (headers: Record<string, string> = {}, address = '192.0.2.1') =>
  Object.assign(new PassThrough(), { headers, socket: { remoteAddress: address } }) as PassThrough & IncomingMessage;

describe('the bound on all bodies being read at once', () => {
  it('holds the bytes of a body as they arrive until it is read, and refuses what would pass the bound', async () => {
    const budget = budgetOf(1000);
    const first = incoming({ 'content-length': '600' }, '192.0.2.1');
    const reading = readJsonBody(first, 10_000, budget, { upload: true });
    // What a body declares holds nothing: a client that sends slowly holds only what it sent.
    expect(budget.heldBytes).toBe(0);
    first.write(`{"pad":"${'x'.repeat(582)}`);
    await vi.waitFor(() => expect(budget.heldBytes).toBe(590));

    const second = incoming({ 'content-length': '500' }, '192.0.2.2');
    const refused = readJsonBody(second, 10_000, budget, { upload: true });
    second.end(JSON.stringify({ pad: 'y'.repeat(488) }));
    await expect(refused).rejects.toEqual(BUSY);
    expect(budget.heldBytes).toBe(590);

    first.end('xxxxxxxx"}');
    expect(await reading).toEqual({ pad: 'x'.repeat(590) });
    expect(budget.heldBytes).toBe(0);
    const third = incoming({ 'content-length': '1000' }, '192.0.2.3');
    third.end(JSON.stringify({ pad: 'z'.repeat(1000 - 12) }));
    await expect(readJsonBody(third, 10_000, budget, { upload: true })).resolves.toEqual({ pad: 'z'.repeat(988) });
  });

  it.each([
    ['the same account from another address', 'greedy', '192.0.2.2', BUSY],
    ['another account from the same address', 'other', '192.0.2.1', BUSY],
    ['no account yet from the same address', undefined, '192.0.2.1', BUSY],
    ['another account from another address', 'other', '192.0.2.2', null],
  ])(
    'gives each account and each address at most its share: past it, %s is refused',
    async (_, accountId, address, refusal) => {
      const budget = budgetOf(1000, 600);
      const held = incoming({}, '192.0.2.1');
      const holding = readJsonBody(held, 10_000, budget, { accountId: 'greedy', upload: true });
      held.write(' '.repeat(400));
      await vi.waitFor(() => expect(budget.uploads.heldBy('account greedy')).toBe(400));

      const more = incoming({}, address);
      const reading = readJsonBody(more, 10_000, budget, { accountId, upload: true });
      more.end(`[${' '.repeat(298)}]`);
      if (refusal) await expect(reading).rejects.toEqual(refusal);
      else await expect(reading).resolves.toEqual([]);
      expect(budget.heldBytes).toBe(400);

      held.end('{}');
      await expect(holding).resolves.toEqual({});
      expect([budget.heldBytes, budget.uploads.heldBy('address 192.0.2.1')]).toEqual([0, 0]);
    },
  );

  it('keeps the other bodies apart from uploads: an account whose uploads hold all theirs still sends a message', async () => {
    const budget = new BodyBudget({ totalBytes: 1000, perClientBytes: 1000 }, { totalBytes: 500, perClientBytes: 500 });
    const upload = incoming();
    const uploading = readJsonBody(upload, 10_000, budget, { accountId: 'a', upload: true });
    upload.write(' '.repeat(998));
    await vi.waitFor(() => expect(budget.uploads.heldBytes).toBe(998));

    const message = incoming();
    const sending = readJsonBody(message, 10_000, budget, { accountId: 'a' });
    message.end(`[${' '.repeat(400)}]`);
    await expect(sending).resolves.toEqual([]);

    upload.end('[]');
    await expect(uploading).resolves.toEqual([]);
    expect(budget.heldBytes).toBe(0);
  });

  it.each([
    ['declares no length', {}, 10_000, 500, BUSY],
    ['declares less than it sends', { 'content-length': '10' }, 10_000, 500, BUSY],
    ['passes its own limit', {}, 700, 10_000, new HttpError(413, 'Request body too large')],
  ])(
    'counts the bytes of a body that %s as they come, and gives them back when it is refused',
    async (_, headers, limit, bound, refusal) => {
      const budget = budgetOf(bound);
      const req = incoming(headers);
      const reading = readJsonBody(req, limit, budget, { upload: true });
      // In two parts, so that the first is held when the second is refused.
      req.write(`[${' '.repeat(449)}`);
      await vi.waitFor(() => expect(budget.heldBytes).toBe(450));
      req.end(`${' '.repeat(451)}]`);
      await expect(reading).rejects.toEqual(refusal);
      expect(budget.heldBytes).toBe(0);
    },
  );
});

describe('the minimum rate of a body', () => {
  it('gives up a body whose window falls below it after a quick start, and gives back what it held', async () => {
    const budget = budgetOf(10_000, 10_000, { minBytesPerSecond: 2000, windowMs: 50 });
    const slow = incoming({ 'content-length': '1000' });
    const reading = readJsonBody(slow, 10_000, budget, { upload: true });
    // Far more than a window needs at first; what comes after counts in windows of its own.
    slow.write(`{"pad":"${'x'.repeat(500)}`);
    await vi.waitFor(() => expect(budget.heldBytes).toBe(508));
    await expect(reading).rejects.toEqual(new HttpError(408, 'Request body timed out'));
    expect(budget.heldBytes).toBe(0);
  });
});
