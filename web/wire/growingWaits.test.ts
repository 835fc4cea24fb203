import { describe, expect, it } from 'vitest';
import { growingWait, quickWaitBounds } from './growingWaits';

describe('growingWait', () => {
  const waits = { firstMs: 1000, quickTries: 5, cappedMs: 60_000 };
  it.each([
    [0, 0, 0],
    [0, 0.5, 500],
    [2, 0.25, 1000],
    [4, 0.999, 15_984],
    [5, 0, 30_000],
    [5, 0.5, 45_000],
    [40, 0.999, 59_970],
  ])('after %i failures with a draw of %f waits %i ms', (failures, random, wait) => {
    expect(growingWait(failures, waits, random)).toBeCloseTo(wait, 6);
  });

  it('lists the quick bounds, doubling from the first', () => {
    expect(quickWaitBounds(waits)).toEqual([1000, 2000, 4000, 8000, 16_000]);
  });
});
