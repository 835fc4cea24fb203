// Growing, spread waits between the tries of something that may fail for a while (a realtime
// link, a key copy not shared yet): pages that failed together do not try again together, and a
// long outage costs a try now and then instead of a stream of them.

/** The bounds of a run of tries. */
export interface GrowingWaits {
  /** The bound of the first wait; the bound of each next quick try doubles. */
  firstMs: number;
  /** How many waits are drawn below a doubling bound before they reach the capped one. */
  quickTries: number;
  /** After the quick tries, each wait is spread over the upper half of this. */
  cappedMs: number;
}

/**
 * The wait before the next try after `failures` failed ones: full jitter below the doubling bound
 * during the quick tries, then the upper half of the capped bound. `random` is in [0, 1).
 */
export function growingWait(failures: number, waits: GrowingWaits, random: number): number {
  if (failures < waits.quickTries) return random * waits.firstMs * 2 ** failures;
  return (waits.cappedMs * (1 + random)) / 2;
}

/** The bounds of the quick tries' waits, in order. */
export function quickWaitBounds({ firstMs, quickTries }: GrowingWaits): number[] {
  return Array.from({ length: quickTries }, (_, i) => firstMs * 2 ** i);
}
