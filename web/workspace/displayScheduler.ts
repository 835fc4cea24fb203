// The timeline's texts without redoing work. Each message's opened text is remembered against
// everything it depends on (the record's content, the epoch secret, the registered sender key,
// this device); sender chains are walked once; the pin check stays in list order on this thread,
// remembered while the pin store is unchanged; signature checks and decryptions go to the runner
// in small batches, and a message shows a neutral "…" until its text is known.
import type { ChannelDeviceKey, Message } from '../app/api';
import { checkPinnedKey, PINNED_SIG_KEYS_STORAGE_KEY, type PinCheck } from '../crypto/pins';
import type { Identifier } from '../crypto/primitives';
import { ChainKeyCache } from './chainKeys';
import {
  displayStep,
  groupJob,
  registeredKeyLookup,
  TEXT_GROUP_FAILED,
  type DisplayInputs,
  type GroupWork,
} from './messageDisplay';
import type { OpenJob, RecipientOpenJob } from './openJob';
import type { OpenRunner } from './openRunner';

/** Shown while a message's signature check and decryption are still under way. */
export const TEXT_PENDING = '…';

export interface DisplayState {
  epochSecrets: ReadonlyMap<number, Uint8Array>;
  deviceKeys: readonly ChannelDeviceKey[];
  identity: { deviceId: Identifier; kemSecretKey: Uint8Array };
}

// Main-thread work per task, so the page never stalls.
const SLICE_MS = 8;
// Chain steps per attempt; a longer walk resumes later, behind the other messages.
const STEPS_PER_TRY = 256;
// Results are announced together, at most this often.
const NOTIFY_MS = 100;
// Remembered messages beyond this many are forgotten, oldest first.
const MAX_ENTRIES = 50000;

/** Opened texts by context: secret or device, then registered key; null while being worked out. */
class Outcomes {
  private readonly byContext = new Map<string, Map<string | undefined, string | null>>();

  get(context: string, registeredKey: string | undefined): string | null | undefined {
    return this.byContext.get(context)?.get(registeredKey);
  }

  set(context: string, registeredKey: string | undefined, text: string | null): void {
    let byKey = this.byContext.get(context);
    if (!byKey) this.byContext.set(context, (byKey = new Map()));
    byKey.set(registeredKey, text);
  }

  delete(context: string, registeredKey: string | undefined): void {
    this.byContext.get(context)?.delete(registeredKey);
  }
}

interface Entry {
  record: Message;
  outcomes: Outcomes;
}

interface Queued {
  entry: Entry;
  /** The epoch secret's tag for a group message, this device's for a recipient envelope. */
  context: string;
  registeredKey: string | undefined;
  work: { group: GroupWork } | { recipient: RecipientOpenJob };
}

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

// Everything of a record that the opening reads; the id and the state only name and label it.
const sameContent = (a: Message, b: Message) =>
  a.channel_id === b.channel_id &&
  a.sender_id === b.sender_id &&
  a.epoch === b.epoch &&
  a.counter === b.counter &&
  sameJson(a.envelope, b.envelope);

/** The stored pin map as text; a change of it may change what the display shows. */
export function readPinStore(): string | null {
  try {
    return localStorage.getItem(PINNED_SIG_KEYS_STORAGE_KEY);
  } catch {
    return null;
  }
}

/**
 * `checkPinnedKey` remembered per device and key. Pins are only ever added, so an answer stays
 * right while the stored map is the one it was given under; any other change forgets them all.
 */
class PinMemo {
  private stored: string | null | undefined;
  private readonly known = new Map<string, Map<unknown, PinCheck>>();

  sync(): void {
    const stored = readPinStore();
    if (stored !== this.stored) {
      this.known.clear();
      this.stored = stored;
    }
  }

  readonly check = (deviceId: Identifier, sigKeyB64: string): PinCheck => {
    const device = String(deviceId);
    const hit = this.known.get(device)?.get(sigKeyB64);
    if (hit) return hit;
    const result = checkPinnedKey(deviceId, sigKeyB64);
    // Our own new pin changed the store; what is remembered holds still.
    if (result === 'new') this.stored = readPinStore();
    let byKey = this.known.get(device);
    if (!byKey) this.known.set(device, (byKey = new Map()));
    byKey.set(sigKeyB64, result === 'mismatch' ? 'mismatch' : 'ok');
    return result;
  };
}

export class MessageDisplay {
  private readonly chains = new ChainKeyCache();
  private readonly pins = new PinMemo();
  private readonly byRecord = new WeakMap<Message, Entry>();
  private readonly byId = new Map<string, Entry>();
  private readonly tags = new Map<string, number>();
  private readonly objectTags = new WeakMap<object, number>();
  private readonly lookups = new WeakMap<readonly ChannelDeviceKey[], DisplayInputs['registeredKey']>();
  private lastTag = 0;
  private queue: Queued[] = [];
  private head = 0;
  private pumpTimer: ReturnType<typeof setTimeout> | undefined;
  private notifyTimer: ReturnType<typeof setTimeout> | undefined;
  private disposed = false;

  constructor(
    private readonly runner: OpenRunner,
    private readonly onChange: () => void,
  ) {}

  /**
   * The display text of every message, in list order. Texts not known yet read "…" and are worked
   * out in the background; `onChange` is called when some have arrived.
   */
  texts(messages: readonly Message[], state: DisplayState): string[] {
    this.pins.sync();
    const inputs: DisplayInputs = {
      epochSecrets: state.epochSecrets,
      registeredKey: this.lookupFor(state.deviceKeys),
      myDeviceId: state.identity.deviceId,
      myKemSecret: state.identity.kemSecretKey,
      checkPin: this.pins.check,
    };
    const me = `r${this.tag(String(state.identity.deviceId))}.${this.objectTag(state.identity.kemSecretKey)}`;
    const queue: Queued[] = [];
    const texts = messages.map((message) => {
      const step = displayStep(message, inputs);
      if ('text' in step) return step.text;
      const [context, registeredKey] =
        'group' in step
          ? [`g${this.secretTag(step.group.secret)}`, step.group.registeredKeyB64]
          : [me, step.recipient.registeredKeyB64];
      const entry = this.entryFor(message);
      const known = entry.outcomes.get(context, registeredKey);
      if (typeof known === 'string') return known;
      if (known === undefined) queue.push({ entry, context, registeredKey, work: step });
      return TEXT_PENDING;
    });
    // Only what the latest list still needs is worked on, in its order.
    this.queue = queue;
    this.head = 0;
    if (queue.length > 0) this.schedulePump();
    return texts;
  }

  /** A message key of this device's own chain, for sending; equal to `groupMessageKey`'s. */
  messageKey(secret: Uint8Array, channelId: Identifier, epoch: number, deviceId: Identifier, counter: number): Uint8Array {
    return this.chains.messageKey(secret, channelId, epoch, deviceId, counter);
  }

  /** Undoes `dispose`: texts are worked out again at the next call of `texts`. */
  resume(): void {
    this.disposed = false;
  }

  /** Stops all background work; results still arriving are kept but not announced. */
  dispose(): void {
    this.disposed = true;
    clearTimeout(this.pumpTimer);
    clearTimeout(this.notifyTimer);
    this.queue = [];
  }

  private lookupFor(deviceKeys: readonly ChannelDeviceKey[]): DisplayInputs['registeredKey'] {
    let lookup = this.lookups.get(deviceKeys);
    if (!lookup) this.lookups.set(deviceKeys, (lookup = registeredKeyLookup(deviceKeys)));
    return lookup;
  }

  private tag(text: string): number {
    let tag = this.tags.get(text);
    if (tag === undefined) this.tags.set(text, (tag = ++this.lastTag));
    return tag;
  }

  private objectTag(value: object): number {
    let tag = this.objectTags.get(value);
    if (tag === undefined) this.objectTags.set(value, (tag = ++this.lastTag));
    return tag;
  }

  // Secrets are told apart by content: the same secret may come back as another array.
  private secretTag(secret: Uint8Array): number {
    let tag = this.objectTags.get(secret);
    if (tag === undefined) {
      tag = this.tag(Array.from(secret, (b) => String.fromCharCode(b)).join('') + '|secret');
      this.objectTags.set(secret, tag);
    }
    return tag;
  }

  private entryFor(record: Message): Entry {
    let entry = this.byRecord.get(record);
    if (entry) return entry;
    const id = String(record.id);
    const earlier = this.byId.get(id);
    if (earlier && sameContent(earlier.record, record)) {
      entry = earlier;
      entry.record = record;
    } else {
      entry = { record, outcomes: new Outcomes() };
      this.byId.delete(id);
      this.byId.set(id, entry);
      if (this.byId.size > MAX_ENTRIES) this.byId.delete(this.byId.keys().next().value as string);
    }
    this.byRecord.set(record, entry);
    return entry;
  }

  private schedulePump(): void {
    if (this.pumpTimer === undefined && !this.disposed) this.pumpTimer = setTimeout(this.pump, 0);
  }

  private changed(): void {
    if (this.notifyTimer !== undefined || this.disposed) return;
    this.notifyTimer = setTimeout(() => {
      this.notifyTimer = undefined;
      if (!this.disposed) this.onChange();
    }, NOTIFY_MS);
  }

  private readonly pump = (): void => {
    this.pumpTimer = undefined;
    if (this.disposed) return;
    const deadline = performance.now() + SLICE_MS;
    let jobs: OpenJob[] = [];
    let owners: Queued[] = [];
    const flush = () => {
      if (jobs.length > 0) this.dispatch(owners, jobs);
      jobs = [];
      owners = [];
    };
    while (this.head < this.queue.length && this.runner.capacity > 0 && performance.now() < deadline) {
      const item = this.queue[this.head++];
      if (item.entry.outcomes.get(item.context, item.registeredKey) !== undefined) continue;
      let job: OpenJob;
      if ('group' in item.work) {
        const w = item.work.group;
        let key: Uint8Array | undefined;
        try {
          key = this.chains.tryMessageKey(w.secret, w.channelId, w.epoch, w.senderDeviceId, w.counter, STEPS_PER_TRY);
        } catch {
          item.entry.outcomes.set(item.context, item.registeredKey, TEXT_GROUP_FAILED);
          this.changed();
          continue;
        }
        if (!key) {
          // A long walk waits at the back, so it holds up no other message.
          this.queue.push(item);
          continue;
        }
        job = groupJob(w, key);
      } else {
        job = item.work.recipient;
      }
      item.entry.outcomes.set(item.context, item.registeredKey, null);
      jobs.push(job);
      owners.push(item);
      if (jobs.length >= this.runner.batchSize) flush();
    }
    flush();
    if (this.head < this.queue.length && this.runner.capacity > 0) this.schedulePump();
  };

  private dispatch(owners: Queued[], jobs: OpenJob[]): void {
    this.runner.run(jobs).then(
      (texts) => owners.forEach((item, i) => item.entry.outcomes.set(item.context, item.registeredKey, texts[i])),
      // The runner failed (not the messages): they are tried again at the next pass.
      () => owners.forEach((item) => item.entry.outcomes.delete(item.context, item.registeredKey)),
    ).finally(() => {
      if (this.disposed) return;
      this.changed();
      this.schedulePump();
    });
  }
}
