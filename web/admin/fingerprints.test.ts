import { describe, expect, it, vi } from 'vitest';
import { base64Encode } from '../crypto/encodings';
import { fingerprintDigits } from '../crypto/safetyNumber';
import { FingerprintStore, computeInWorker, type FingerprintInput } from './fingerprints';

const input = (name: string): FingerprintInput => ({
  kemPublicKeyB64: base64Encode(new TextEncoder().encode(`kem ${name}`)),
  sigPublicKeyB64: base64Encode(new TextEncoder().encode(`sig ${name}`)),
  userId: name,
});
const digitsOf = (i: FingerprintInput) =>
  fingerprintDigits(
    Uint8Array.from(atob(i.kemPublicKeyB64), (c) => c.charCodeAt(0)),
    Uint8Array.from(atob(i.sigPublicKeyB64), (c) => c.charCodeAt(0)),
    i.userId,
  );

describe('FingerprintStore', () => {
  it('computes each input once, tells its readers, keeps failures, and drops the longest unread first', async () => {
    const compute = vi.fn(async (i: FingerprintInput) => {
      if (i.userId === 'bad') throw new Error('not base64');
      return `digits of ${i.userId}`;
    });
    const store = new FingerprintStore(compute, 2);
    const told = vi.fn();
    store.subscribe(told);
    const [a, b, bad] = [input('a'), input('b'), { ...input('x'), userId: 'bad' }];

    store.request([a, b, { ...a }]);
    store.request([a]);
    expect(store.get(a)).toBeUndefined();
    await vi.waitFor(() => expect(store.get(b)).toBe('digits of b'));
    expect(compute).toHaveBeenCalledTimes(2);
    expect(told).toHaveBeenCalledTimes(2);

    // a is read again, so b is the one that goes when a third result arrives.
    expect(store.get({ ...a })).toBe('digits of a');
    store.request([bad]);
    await vi.waitFor(() => expect(store.get(bad)).toBeNull());
    expect(store.get(a)).toBe('digits of a');
    expect(store.get(b)).toBeUndefined();
  });
});

describe('computeInWorker', () => {
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    onmessageerror: (() => void) | null = null;
    terminate = vi.fn();
    constructor(private readonly reply: (id: number) => unknown) {}
    postMessage({ id }: { id: number }) {
      queueMicrotask(() => {
        const data = this.reply(id);
        if (data === 'crash') this.onerror?.();
        else this.onmessage?.({ data });
      });
    }
  }

  it('passes the worker’s digits on and fails where it found the keys unreadable', async () => {
    const compute = computeInWorker(
      () =>
        new FakeWorker((id) => (id === 1 ? { id, reply: '123' } : { id, error: 'not base64' })) as unknown as Worker,
    );
    await expect(compute(input('a'))).resolves.toBe('123');
    await expect(compute(input('b'))).rejects.toThrow();
  });

  it('computes here what a failed worker held, and everything after it', async () => {
    const worker = new FakeWorker(() => 'crash');
    const compute = computeInWorker(() => worker as unknown as Worker);
    const a = input('a');
    await expect(compute(a)).resolves.toBe(digitsOf(a));
    expect(worker.terminate).toHaveBeenCalled();
    await expect(compute({ ...a, kemPublicKeyB64: '!!' })).rejects.toThrow();
  });
});
