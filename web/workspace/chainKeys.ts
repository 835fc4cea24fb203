// Sender chains remembered across messages: each chain is walked once, so a message key costs one
// step or none instead of a walk from the chain's first key every time, in whatever order they come.
import {
  GROUP_COUNTER_MAX,
  groupChainMessageKey,
  groupChainStart,
  groupChainStep,
  groupMessageKey,
} from '../crypto/groupEnvelope';
import { base64Encode, type Identifier } from '../crypto/encodings';

// Every chain key is kept up to this counter, so the keys of a history read newest first cost
// nothing once the walk has reached its highest counter; beyond it, every CHECKPOINT_EVERY-th.
const DENSE_LIMIT = 1 << 16;
const CHECKPOINT_EVERY = 64;
const KEY_BYTES = 32;

class Chain {
  private dense = new Uint8Array(KEY_BYTES * 64);
  private readonly checkpoints: Uint8Array[] = [];
  private key: Uint8Array;
  private position = 0;

  constructor(
    start: Uint8Array,
    private readonly denseLimit: number,
  ) {
    this.key = start;
    this.keep(0, start);
  }

  private keep(position: number, key: Uint8Array): void {
    if (position < this.denseLimit) {
      const at = position * KEY_BYTES;
      if (at + KEY_BYTES > this.dense.length) {
        const grown = new Uint8Array(
          Math.max(at + KEY_BYTES, Math.min(this.dense.length * 2, this.denseLimit * KEY_BYTES)),
        );
        grown.set(this.dense);
        this.dense = grown;
      }
      this.dense.set(key, at);
    } else if (position % CHECKPOINT_EVERY === 0) {
      this.checkpoints.push(key);
    }
  }

  /**
   * The chain key at `counter`, or undefined when more than `maxSteps` steps would be needed;
   * progress made on the way is kept, so a later call goes on from there.
   */
  keyAt(counter: number, maxSteps: number): Uint8Array | undefined {
    if (counter <= this.position) {
      if (counter < this.denseLimit) return this.dense.slice(counter * KEY_BYTES, (counter + 1) * KEY_BYTES);
      const from = counter - (counter % CHECKPOINT_EVERY);
      let key = this.checkpoints[(from - this.denseLimit) / CHECKPOINT_EVERY]!;
      for (let i = from; i < counter; i++) key = groupChainStep(key);
      return key;
    }
    let steps = 0;
    while (this.position < counter) {
      if (steps++ >= maxSteps) return undefined;
      this.key = groupChainStep(this.key);
      this.position++;
      this.keep(this.position, this.key);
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

  /** `denseLimit`: up to which counter every chain key is kept; a multiple of 64. */
  constructor(private readonly denseLimit = DENSE_LIMIT) {}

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
      chain = new Chain(groupChainStart(secret, channelId, epoch, deviceId), this.denseLimit);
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

  messageKey(
    secret: Uint8Array,
    channelId: Identifier,
    epoch: number,
    deviceId: Identifier,
    counter: number,
  ): Uint8Array {
    return this.tryMessageKey(secret, channelId, epoch, deviceId, counter) as Uint8Array;
  }
}
