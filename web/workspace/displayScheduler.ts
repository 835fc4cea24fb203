// The timeline's texts without redoing work. Each message's opened text is remembered against
// everything it depends on (the record's content, the epoch secret, the registered sender key,
// this device); sender chains are walked once; the pin check stays in list order on this thread,
// remembered while the pin store is unchanged; signature checks and decryptions go to the runner
// in batches, and a message shows a neutral "…" until its text is known. While a history is still
// arriving, its group messages from registered devices are opened ahead: their key check does not
// depend on the order of the list.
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
} from './displayStep';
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
// Jobs per batch: enough to make a message to a worker worth it, few enough to spread the tail.
const BATCH_SIZE = 8;
// Results are announced together, at most this often while work is still out, since each
// announcement redraws the timeline; the last ones at once.
const NOTIFY_MS = 250;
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

/**
 * Runs the callback in a task of its own, after those already queued; returns its cancellation.
 * Timers would wait at least 4 ms each once nested, which a long run of slices would add up.
 */
function nextTask(callback: () => void): () => void {
  if (typeof MessageChannel === 'undefined') {
    const id = setTimeout(callback, 0);
    return () => clearTimeout(id);
  }
  const channel = new MessageChannel();
  let cancelled = false;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!cancelled) callback();
  };
  channel.port2.postMessage(null);
  return () => {
    cancelled = true;
    channel.port1.close();
  };
}

interface Entry {
  record: Message;
  outcomes: Outcomes;
}

interface Queued {
  record: Message;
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
    (k) =>
      Object.prototype.hasOwnProperty.call(b, k) &&
      sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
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

// The stored pin map read as `checkPinnedKey` reads it: anything but an object is no pins.
function parsePins(stored: string | null): Record<string, unknown> {
  try {
    const parsed: unknown = stored ? JSON.parse(stored) : {};
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/**
 * `checkPinnedKey` remembered per device and key. Pins are only ever added, so an answer stays
 * right while the stored map is the one it was given under; any other change forgets them all.
 */
class PinMemo {
  private stored: string | null | undefined;
  private pins: Record<string, unknown> | undefined;
  private readonly known = new Map<string, Map<unknown, PinCheck>>();

  sync(): void {
    const stored = readPinStore();
    if (stored !== this.stored) {
      this.known.clear();
      this.stored = stored;
      this.pins = undefined;
    }
  }

  /**
   * The pin check's answer without pinning anything: "mismatch" only for a key other than the one
   * pinned; an unpinned key reads "ok", as the real check would pin it.
   */
  readonly peek = (deviceId: Identifier, sigKeyB64: string): PinCheck => {
    const hit = this.known.get(String(deviceId))?.get(sigKeyB64);
    if (hit) return hit;
    this.pins ??= parsePins(this.stored ?? null);
    const name = String(deviceId);
    const pinned = Object.prototype.hasOwnProperty.call(this.pins, name) ? this.pins[name] : undefined;
    return pinned === undefined || pinned === null || pinned === '' || pinned === sigKeyB64 ? 'ok' : 'mismatch';
  };

  readonly check = (deviceId: Identifier, sigKeyB64: string): PinCheck => {
    const device = String(deviceId);
    const hit = this.known.get(device)?.get(sigKeyB64);
    if (hit) return hit;
    const result = checkPinnedKey(deviceId, sigKeyB64);
    // Our own new pin changed the store; what is remembered holds still.
    if (result === 'new') {
      this.stored = readPinStore();
      this.pins = undefined;
    }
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
  /** Records' own JSON texts from the history, given up to the first job that opens the record. */
  private readonly recordBytes = new WeakMap<Message, Uint8Array>();
  private readonly tags = new Map<string, number>();
  private readonly objectTags = new WeakMap<object, number>();
  private readonly lookups = new WeakMap<readonly ChannelDeviceKey[], DisplayInputs['registeredKey']>();
  private lastTag = 0;
  // What the latest list needs, in its order; then what a history still arriving needs.
  private queue: Queued[] = [];
  private head = 0;
  private ahead: Queued[] = [];
  private aheadHead = 0;
  private batchesOut = 0;
  private abort = new AbortController();
  private cancelPump: (() => void) | undefined;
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
    const inputs = this.inputs(state, this.pins.check);
    const queue: Queued[] = [];
    const texts = messages.map((message) => {
      const item = this.work(message, inputs, state);
      if (typeof item === 'string') return item;
      if (item) queue.push(item);
      return TEXT_PENDING;
    });
    // Only what the latest list still needs is worked on, in its order.
    this.queue = queue;
    this.head = 0;
    this.schedulePump();
    return texts;
  }

  /**
   * Opens ahead the group messages of a history still arriving whose sender device the server
   * lists: their key check reads the same registered key whatever the order, so it cannot depend
   * on messages not seen yet. Nothing is pinned here; the pins are made by `texts`, in list order.
   * `bytes`, when given, are the records' own JSON texts as UTF-8, which reach a worker without
   * copying.
   */
  prefetch(records: readonly Message[], bytes: readonly Uint8Array[] | undefined, state: DisplayState): void {
    if (this.disposed) return;
    this.pins.sync();
    const inputs = this.inputs(state, this.pins.peek);
    records.forEach((record, i) => {
      if (bytes?.[i]) this.recordBytes.set(record, bytes[i]);
      const envelope = record.envelope as { mode?: unknown; sender?: { device_id?: unknown } } | null | undefined;
      if (envelope?.mode !== 'group' || !inputs.registeredKey(envelope.sender?.device_id as Identifier)) return;
      const item = this.work(record, inputs, state);
      if (item && typeof item !== 'string') this.ahead.push(item);
    });
    this.schedulePump();
  }

  /** Drops what `prefetch` queued and has not started: that history is no longer wanted. */
  dropPrefetched(): void {
    this.ahead = [];
    this.aheadHead = 0;
  }

  /** A message key of this device's own chain, for sending; equal to `groupMessageKey`'s. */
  messageKey(
    secret: Uint8Array,
    channelId: Identifier,
    epoch: number,
    deviceId: Identifier,
    counter: number,
  ): Uint8Array {
    return this.chains.messageKey(secret, channelId, epoch, deviceId, counter);
  }

  /** Undoes `dispose`: texts are worked out again at the next call of `texts`. */
  resume(): void {
    this.disposed = false;
    if (this.abort.signal.aborted) this.abort = new AbortController();
  }

  /** Stops all background work; results still arriving are kept but not announced. */
  dispose(): void {
    this.disposed = true;
    this.abort.abort();
    this.cancelPump?.();
    clearTimeout(this.notifyTimer);
    this.cancelPump = this.notifyTimer = undefined;
    this.queue = [];
    this.ahead = [];
    this.head = this.aheadHead = 0;
  }

  private inputs(state: DisplayState, checkPin: DisplayInputs['checkPin']): DisplayInputs {
    return {
      epochSecrets: state.epochSecrets,
      registeredKey: this.lookupFor(state.deviceKeys),
      myDeviceId: state.identity.deviceId,
      myKemSecret: state.identity.kemSecretKey,
      checkPin,
    };
  }

  /** The message's text when it is known, else the work still to do (null when already under way). */
  private work(message: Message, inputs: DisplayInputs, state: DisplayState): string | Queued | null {
    const step = displayStep(message, inputs);
    if ('text' in step) return step.text;
    const [context, registeredKey] =
      'group' in step
        ? [`g${this.secretTag(step.group.secret)}`, step.group.registeredKeyB64]
        : [
            `r${this.tag(String(state.identity.deviceId))}.${this.objectTag(state.identity.kemSecretKey)}`,
            step.recipient.registeredKeyB64,
          ];
    const entry = this.entryFor(message);
    const known = entry.outcomes.get(context, registeredKey);
    if (typeof known === 'string') return known;
    return known === undefined ? { record: message, entry, context, registeredKey, work: step } : null;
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

  private next(): Queued | undefined {
    if (this.head < this.queue.length) return this.queue[this.head++];
    if (this.aheadHead < this.ahead.length) return this.ahead[this.aheadHead++];
    // Both done: let go of what they held.
    this.queue = [];
    this.ahead = [];
    this.head = this.aheadHead = 0;
    return undefined;
  }

  private get queued(): boolean {
    return this.head < this.queue.length || this.aheadHead < this.ahead.length;
  }

  private get idle(): boolean {
    return !this.queued && this.batchesOut === 0;
  }

  private schedulePump(): void {
    if (this.cancelPump === undefined && !this.disposed && this.queued) this.cancelPump = nextTask(this.pump);
  }

  private changed(): void {
    if (this.disposed) return;
    if (this.idle) {
      // The last results are shown at once.
      clearTimeout(this.notifyTimer);
      this.notifyTimer = undefined;
      this.onChange();
      return;
    }
    this.notifyTimer ??= setTimeout(() => {
      this.notifyTimer = undefined;
      if (!this.disposed) this.onChange();
    }, NOTIFY_MS);
  }

  private readonly pump = (): void => {
    this.cancelPump = undefined;
    if (this.disposed) return;
    const deadline = performance.now() + SLICE_MS;
    let batch: Queued[] = [];
    let jobs: OpenJob[] = [];
    const flush = () => {
      if (jobs.length > 0) this.dispatch(batch, jobs);
      batch = [];
      jobs = [];
    };
    let item: Queued | undefined;
    while (performance.now() < deadline && (item = this.next())) {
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
          this.ahead.push(item);
          continue;
        }
        job = groupJob(w, key, this.takeBytes(item.record));
      } else {
        job = item.work.recipient;
      }
      item.entry.outcomes.set(item.context, item.registeredKey, null);
      jobs.push(job);
      batch.push(item);
      if (jobs.length >= BATCH_SIZE) flush();
    }
    flush();
    this.schedulePump();
  };

  private takeBytes(record: Message): Uint8Array | undefined {
    const bytes = this.recordBytes.get(record);
    this.recordBytes.delete(record);
    return bytes;
  }

  private dispatch(owners: Queued[], jobs: OpenJob[]): void {
    this.batchesOut++;
    this.runner
      .run(jobs, this.abort.signal)
      .then(
        (texts) => owners.forEach((item, i) => item.entry.outcomes.set(item.context, item.registeredKey, texts[i])),
        // The runner failed or the batch was dropped (not the messages): they are tried again at the next pass.
        () => owners.forEach((item) => item.entry.outcomes.delete(item.context, item.registeredKey)),
      )
      .finally(() => {
        this.batchesOut--;
        this.changed();
      });
  }
}
