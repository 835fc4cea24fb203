// Which epochs' secrets a device asks the server for, and how often. Any member can post records
// naming any epoch, and the message list changes with every record: asked for at each change, a
// few such records would have every reader ask again and again. A later epoch than the current
// one has no secret at all; an earlier one this device lacks is asked for once per growing wait,
// on one schedule for the page, so opening the channel again asks nothing sooner.
import { growingWait, type GrowingWaits } from '../wire/growingWaits';
import type { Identifier } from './encodings';

/** Whether an epoch can have a secret: a whole number from 0 up to the channel's current epoch. */
export function epochMayExist(epoch: unknown, currentEpoch: number): epoch is number {
  return typeof epoch === 'number' && Number.isInteger(epoch) && epoch >= 0 && epoch <= currentEpoch;
}

/** One device's copy of one channel epoch's secret. */
export interface EpochCopy {
  deviceId: Identifier;
  channelId: string;
  epoch: number;
}

interface Missed {
  /** Asks in a row that found no copy. */
  misses: number;
  /** When the copy may be asked for again. */
  dueAt: number;
}

export class EpochAsks {
  private readonly missed = new Map<string, Missed>();

  constructor(
    private readonly waits: GrowingWaits,
    private readonly random: () => number = Math.random,
  ) {}

  /** Whether the copy may be asked for now: it was never missed, or its wait is over. */
  due(copy: EpochCopy): boolean {
    const missed = this.missed.get(name(copy));
    return missed === undefined || Date.now() >= missed.dueAt;
  }

  /** An ask found no copy (or failed): the next one waits, longer each time. */
  miss(copy: EpochCopy): void {
    const key = name(copy);
    const misses = this.missed.get(key)?.misses ?? 0;
    this.missed.set(key, { misses: misses + 1, dueAt: Date.now() + growingWait(misses, this.waits, this.random()) });
  }

  /** The copy was found: nothing more to wait for. */
  found(copy: EpochCopy): void {
    this.missed.delete(name(copy));
  }
}

const name = ({ deviceId, channelId, epoch }: EpochCopy) => JSON.stringify([deviceId, channelId, epoch]);
