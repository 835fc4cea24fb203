import { describe, expect, it } from 'vitest';
import { groupMessageKey } from '../crypto/groupEnvelope';
import { randomBytes } from '../crypto/encodings';
import { ChainKeyCache } from './chainKeys';

const SECRET = randomBytes(32);

describe('ChainKeyCache', () => {
  it('gives the keys of a walk from the first key, in any order of counters and across interrupted walks', () => {
    const cache = new ChainKeyCache();
    const counters = [5, 0, 200, 70, 64, 63, 199, 1, 130];
    for (const counter of counters) {
      expect(cache.messageKey(SECRET, 'c1', 1, 'd1', counter)).toEqual(groupMessageKey(SECRET, 'c1', 1, 'd1', counter));
    }
    // A walk cut short goes on where it stopped.
    expect(cache.tryMessageKey(SECRET, 'c1', 1, 'd1', 900, 300)).toBeUndefined();
    expect(cache.tryMessageKey(SECRET, 'c1', 1, 'd1', 900, 300)).toBeUndefined();
    expect(cache.tryMessageKey(SECRET, 'c1', 1, 'd1', 900, 300)).toEqual(groupMessageKey(SECRET, 'c1', 1, 'd1', 900));
    // Past the keys kept one by one, only every 64th is: the others are walked from there.
    const sparse = new ChainKeyCache(128);
    for (const counter of [300, 127, 128, 255, 256, 299, 0]) {
      expect(sparse.messageKey(SECRET, 'c1', 1, 'd1', counter)).toEqual(
        groupMessageKey(SECRET, 'c1', 1, 'd1', counter),
      );
    }
    // Chains of other devices, channels or epochs are kept apart.
    expect(cache.messageKey(SECRET, 'c1', 2, 'd1', 5)).toEqual(groupMessageKey(SECRET, 'c1', 2, 'd1', 5));
    expect(cache.messageKey(SECRET, 'c1', 1, 'd2', 5)).toEqual(groupMessageKey(SECRET, 'c1', 1, 'd2', 5));
  });

  it.each([-1, 2.5, 1_000_001, '3', undefined])('refuses counter %j with the chain’s own range error', (counter) => {
    const expected = (() => {
      try {
        groupMessageKey(SECRET, 'c1', 1, 'd1', counter as number);
      } catch (err) {
        return err;
      }
    })();
    expect(() => new ChainKeyCache().messageKey(SECRET, 'c1', 1, 'd1', counter as number)).toThrow(expected as Error);
    expect(expected).toBeInstanceOf(RangeError);
  });
});
