// Sender chains remembered across messages: each chain is walked once, so the keys of a sender's
// rising counters cost one step each instead of a walk from the chain's first key every time.
import {
  GROUP_COUNTER_MAX,
  groupChainMessageKey,
  groupChainStart,
  groupChainStep,
  groupMessageKey,
} from '../crypto/groupEnvelope';
import { base64Encode, type Identifier } from '../crypto/primitives';

// Every this many steps a chain key is kept, so a lower counter restarts close by.
const CHECKPOINT_EVERY = 64;

class Chain {
  private readonly checkpoints: Uint8Array[];
  private key: Uint8Array;
  private position = 0;

  constructor(start: Uint8Array) {
    this.key = start;
    this.checkpoints = [start];
  }

  /**
   * The chain key at `counter`, or undefined when more than `maxSteps` steps would be needed;
   * progress made on the way is kept, so a later call goes on from there.
   */
  keyAt(counter: number, maxSteps: number): Uint8Array | undefined {
    if (counter < this.position) {
      let key = this.checkpoints[Math.floor(counter / CHECKPOINT_EVERY)];
      for (let i = counter - (counter % CHECKPOINT_EVERY); i < counter; i++) key = groupChainStep(key);
      return key;
    }
    let steps = 0;
    while (this.position < counter) {
      if (steps++ >= maxSteps) return undefined;
      this.key = groupChainStep(this.key);
      this.position++;
      if (this.position % CHECKPOINT_EVERY === 0) this.checkpoints.push(this.key);
    }
    return this.key;
  }
}

const validCounter = (counter: unknown): counter is number =>
  typeof counter === 'number' && Number.isInteger(counter) && counter >= 0 && counter <= GROUP_COUNTER_MAX;

/** Message keys equal to `groupMessageKey`'s, from chains kept per secret, channel, epoch and sender device. */
export class ChainKeyCache {
  private readonly chains = new Map<string, Chain>();
  private readonly secretTags = new WeakMap<Uint8Array, string>();

  private chain(secret: Uint8Array, channelId: Identifier, epoch: number, deviceId: Identifier): Chain {
    let tag = this.secretTags.get(secret);
    if (tag === undefined) {
      tag = base64Encode(secret);
      this.secretTags.set(secret, tag);
    }
    // Identifiers as text, as they enter the chain's derivation context; "|" cannot occur in base64.
    const name = `${tag}|${epoch}|${String(channelId).length}|${String(channelId)}|${String(deviceId)}`;
    let chain = this.chains.get(name);
    if (!chain) {
      chain = new Chain(groupChainStart(secret, channelId, epoch, deviceId));
      this.chains.set(name, chain);
    }
    return chain;
  }

  /**
   * The message key, or undefined when the walk needs more than `maxSteps` further steps (call
   * again to go on). A counter outside the chain fails like `groupMessageKey`.
   */
  tryMessageKey(
    secret: Uint8Array,
    channelId: Identifier,
    epoch: number,
    deviceId: Identifier,
    counter: number,
    maxSteps = Infinity,
  ): Uint8Array | undefined {
    if (!validCounter(counter)) return groupMessageKey(secret, channelId, epoch, deviceId, counter);
    const chainKey = this.chain(secret, channelId, epoch, deviceId).keyAt(counter, maxSteps);
    return chainKey && groupChainMessageKey(chainKey);
  }

  messageKey(secret: Uint8Array, channelId: Identifier, epoch: number, deviceId: Identifier, counter: number): Uint8Array {
    return this.tryMessageKey(secret, channelId, epoch, deviceId, counter) as Uint8Array;
  }
}
