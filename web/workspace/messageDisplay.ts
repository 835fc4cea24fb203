// The timeline's texts without redoing work. Each message's opened text is remembered against
// everything it depends on (the record's content, the epoch secret, the registered sender key,
// this device); sender chains are walked once; the pin check stays in list order on this thread,
// remembered while the pin store is unchanged; signature checks and decryptions go to the runner
// in batches, in list order, and a message shows a neutral "…" until its text is known. While a
// history is still arriving, a message's text is shown as soon as it cannot depend on the order
// of the whole list: its key check reads the key the server registered for its device. Of group
// records naming one sender device's counter in an epoch, only the first shows as the message.
import type { ChannelDeviceKey, Message } from '../wire/records';
import { PinCheckCache, readPinStore } from '../crypto/pins';
import type { DeviceIdentity } from '../crypto/identity';
import { ChainKeyCache } from './chainKeys';
import {
  checksOwnKey,
  displayStep,
  groupJob,
  registeredKeyLookup,
  RepeatedSends,
  TEXT_GROUP_FAILED,
  TEXT_PENDING,
  type DisplayInputs,
  type GroupWork,
} from './displayStep';
import type { OpenJob, RecipientOpenJob } from './openJob';
import type { OpenRunner } from './openRunner';
import { sameJson } from './sameJson';
import { FrameThrottle, nextWorkTask, type Cancel } from '../platform/schedule';
import { WorkQueue } from './workQueue';

/** Shown while a message's signature check and decryption are still under way. */
export { TEXT_PENDING };

export interface DisplayState {
  epochSecrets: ReadonlyMap<number, Uint8Array>;
  currentEpoch: number;
  deviceKeys: readonly ChannelDeviceKey[];
  /** Whether `deviceKeys` is the server's answer for the channel shown. */
  devicesKnown: boolean;
  identity: Pick<DeviceIdentity, 'userId' | 'deviceId' | 'profile' | 'kemSecretKey' | 'sigPublicKey'>;
}

export interface DisplayTexts {
  /** The display text of every message, in list order. */
  texts: string[];
  /** How many of them read "…" because their work is still under way or waits for the whole list. */
  pending: number;
}

// Main-thread work per task, so the page never stalls.
const SLICE_MS = 8;
// Chain steps per attempt; a longer walk resumes later, behind the other messages.
const STEPS_PER_TRY = 256;
// Jobs per batch: enough to make a hand-over worth it, few enough to spread the work.
const BATCH_SIZE = 8;
// Batches handed out per task: where the platform verifies on this thread, a batch's checks run
// at the end of the task that hands it out, after the slice itself.
const BATCHES_PER_TASK = 4;
// Batches out at once: enough to keep the platform's verification busy, few enough that the
// signed bytes waiting for it stay a few megabytes.
const BATCHES_OUT = 16;
// Least time between two announcements of new texts while work goes on.
const ANNOUNCE_MS = 50;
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
  /** The text of the last pass that found it, and that pass's inputs. */
  shown?: { inputs: number; text: string };
  /**
   * Its work as the last pass found it, and that pass's inputs: passes under the same inputs
   * (one a frame while a history arrives or texts come in) take it as it is.
   */
  waiting?: { inputs: number; item: Queued };
}

interface Queued {
  record: Message;
  entry: Entry;
  /** The epoch secret's tag for a group message, this device's for a recipient envelope. */
  context: string;
  registeredKey: string | undefined;
  work: { group: GroupWork } | { recipient: RecipientOpenJob };
}

// Everything of a record that the opening reads; the id and the state only name and label it.
const sameContent = (a: Message, b: Message) =>
  a.channel_id === b.channel_id &&
  a.sender_id === b.sender_id &&
  a.epoch === b.epoch &&
  a.counter === b.counter &&
  sameJson(a.envelope, b.envelope);

export class MessageDisplay {
  private readonly pins = new PinCheckCache();
  private readonly byRecord = new WeakMap<Message, Entry>();
  private readonly byId = new Map<string, Entry>();
  private readonly tags = new Map<string, number>();
  private readonly objectTags = new WeakMap<object, number>();
  private lookup: { state: DisplayState; lookup: DisplayInputs['registeredKey'] } | undefined;
  // The records that repeat an earlier one's send, in the latest list.
  private readonly repeats = new RepeatedSends();
  private lastTag = 0;
  // The inputs of the last pass; a text found under the same inputs is shown again as it is.
  private lastInputs: { state: DisplayState; pins: string | null | undefined; whole: boolean } | undefined;
  private inputsGeneration = 0;
  // Texts change only when announced: the last answer stands for the same list under the same inputs.
  private announced = 0;
  private lastTexts:
    { messages: readonly Message[]; generation: number; announced: number; result: DisplayTexts } | undefined;
  // What the latest list needs, in its order; then the long chain walks put back.
  private readonly queue = new WorkQueue<Queued>();
  private batchesOut = 0;
  private abort = new AbortController();
  private cancelPump: Cancel | undefined;
  // New texts are announced a few times a second at most while work goes on, since each
  // announcement redraws the timeline (and has the browser draw a frame); the first ones at the
  // next frame, the last ones at once.
  private readonly announcement = new FrameThrottle(ANNOUNCE_MS, () => {
    if (this.disposed) return;
    this.announced++;
    this.onChange();
  });
  private disposed = false;

  /** `chains`: the channel's sender chains, which its sending walks too. */
  constructor(
    private readonly runner: OpenRunner,
    private readonly onChange: () => void,
    private readonly chains = new ChainKeyCache(),
  ) {}

  /**
   * The display text of every message, in list order. Texts not known yet read "…" and are worked
   * out in the background; `onChange` is called when some have arrived. `whole` is false for a
   * history still arriving: a message whose key check depends on the order of the whole list
   * (its sender device is not registered) then waits for it.
   */
  texts(messages: readonly Message[], state: DisplayState, whole = true): DisplayTexts {
    const inputs = this.inputs(state, whole);
    const generation = this.inputsGeneration;
    const last = this.lastTexts;
    if (last?.messages === messages && last.generation === generation && last.announced === this.announced) {
      return last.result;
    }
    const queue: Queued[] = [];
    let pending = 0;
    const repeated = this.repeats.of(messages, inputs.registeredKey);
    const texts = messages.map((message) => {
      if (repeated.has(message)) return TEXT_GROUP_FAILED;
      const entry = this.entryFor(message);
      if (entry.shown?.inputs === generation) return entry.shown.text;
      let item: Queued;
      if (entry.waiting?.inputs === generation) {
        item = entry.waiting.item;
      } else {
        const found =
          whole || !checksOwnKey(message, inputs.registeredKey) ? this.work(message, entry, inputs, state) : null;
        if (found === null) {
          pending++;
          return TEXT_PENDING;
        }
        if (typeof found === 'string') {
          entry.shown = { inputs: generation, text: found };
          return found;
        }
        item = found;
        entry.waiting = { inputs: generation, item };
      }
      const known = item.entry.outcomes.get(item.context, item.registeredKey);
      if (typeof known === 'string') {
        entry.shown = { inputs: generation, text: known };
        entry.waiting = undefined;
        return known;
      }
      // Not started yet (or given back by a failed runner): queued again; else under way.
      if (known === undefined) queue.push(item);
      pending++;
      return TEXT_PENDING;
    });
    // Only what the latest list still needs is worked on, in its order.
    this.queue.replaceFront(queue);
    this.schedulePump();
    const result = { texts, pending };
    this.lastTexts = { messages, generation, announced: this.announced, result };
    return result;
  }

  /** Undoes `dispose`: texts are worked out again at the next call of `texts`. */
  resume(): void {
    this.disposed = false;
    if (this.abort.signal.aborted) this.abort = new AbortController();
  }

  /** Stops all background work; results still arriving are kept but not announced. */
  dispose(): void {
    this.disposed = true;
    this.lastTexts = undefined;
    this.abort.abort();
    this.cancelPump?.();
    this.announcement.cancel();
    this.cancelPump = undefined;
    this.queue.clear();
  }

  /**
   * The inputs of a pass. A list still arriving checks pins without pinning anything; the whole
   * list checks them in its order, pinning keys seen for the first time.
   */
  private inputs(state: DisplayState, whole: boolean): DisplayInputs {
    this.pins.sync();
    const pins = readPinStore();
    const last = this.lastInputs;
    if (
      !last ||
      last.whole !== whole ||
      last.pins !== pins ||
      last.state.epochSecrets !== state.epochSecrets ||
      last.state.currentEpoch !== state.currentEpoch ||
      last.state.deviceKeys !== state.deviceKeys ||
      last.state.devicesKnown !== state.devicesKnown ||
      last.state.identity !== state.identity
    ) {
      this.inputsGeneration++;
    }
    this.lastInputs = { state, pins, whole };
    return {
      epochSecrets: state.epochSecrets,
      currentEpoch: state.currentEpoch,
      registeredKey: this.lookupFor(state),
      devicesKnown: state.devicesKnown,
      myDeviceId: state.identity.deviceId,
      myKemSecret: state.identity.kemSecretKey,
      checkPin: whole ? this.pins.check : this.pins.peek,
    };
  }

  /** The message's text when it needs no opening, the work that opens it, or null while it cannot be known. */
  private work(message: Message, entry: Entry, inputs: DisplayInputs, state: DisplayState): string | Queued | null {
    const step = displayStep(message, inputs);
    if ('text' in step) return step.text;
    if ('wait' in step) return null;
    const [context, registeredKey] =
      'group' in step
        ? [`g${this.secretTag(step.group.secret)}`, step.group.registeredKeyB64]
        : [
            `r${this.tag(String(state.identity.deviceId))}.${this.objectTag(state.identity.kemSecretKey)}`,
            step.recipient.registeredKeyB64,
          ];
    return { record: message, entry, context, registeredKey, work: step };
  }

  private lookupFor(state: DisplayState): DisplayInputs['registeredKey'] {
    const last = this.lookup;
    if (last?.state.deviceKeys === state.deviceKeys && last.state.identity === state.identity) return last.lookup;
    const lookup = registeredKeyLookup(state.deviceKeys, state.identity);
    this.lookup = { state, lookup };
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
      // The same message as another record object (a history loaded again, a live copy).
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

  private get idle(): boolean {
    return !this.queue.pending && this.batchesOut === 0;
  }

  private schedulePump(): void {
    if (this.cancelPump === undefined && !this.disposed && this.queue.pending && this.batchesOut < BATCHES_OUT) {
      this.cancelPump = nextWorkTask(this.pump);
    }
  }

  private changed(): void {
    if (this.disposed) return;
    if (this.idle) this.announcement.now();
    else this.announcement.request();
  }

  private readonly pump = (): void => {
    this.cancelPump = undefined;
    if (this.disposed) return;
    const deadline = performance.now() + SLICE_MS;
    const lastBatch = this.batchesOut + BATCHES_PER_TASK;
    let batch: Queued[] = [];
    let jobs: OpenJob[] = [];
    const flush = () => {
      if (jobs.length > 0) this.dispatch(batch, jobs);
      batch = [];
      jobs = [];
    };
    let item: Queued | undefined;
    while (
      this.batchesOut < Math.min(BATCHES_OUT, lastBatch) &&
      performance.now() < deadline &&
      (item = this.queue.next())
    ) {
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
          this.queue.pushBack(item);
          continue;
        }
        job = groupJob(w, key);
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

  private dispatch(owners: Queued[], jobs: OpenJob[]): void {
    this.batchesOut++;
    this.runner
      .run(jobs, this.abort.signal)
      .then(
        (texts) => owners.forEach((item, i) => item.entry.outcomes.set(item.context, item.registeredKey, texts[i]!)),
        // The runner failed or the batch was dropped (not the messages): they are tried again at the next pass.
        () => owners.forEach((item) => item.entry.outcomes.delete(item.context, item.registeredKey)),
      )
      .finally(() => {
        this.batchesOut--;
        this.schedulePump();
        this.changed();
      });
  }
}
