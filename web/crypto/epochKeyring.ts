// The epoch secrets of one open channel, for one user's device: the current epoch's secret (made
// and shared by the channel's creator, fetched by everyone else), the secrets of other epochs
// fetched as they are asked for, the channel's member devices, and the sharing of the current
// secret with devices listed since. One keyring per channel, epoch, user and device; the channel
// view hands it to whatever needs a secret, so nobody hands one back.
import { growingWait, type GrowingWaits } from '../wire/growingWaits';
import type { ChannelDeviceKey } from '../wire/records';
import { EpochAsks, epochMayExist, type EpochCopy } from './epochAsks';
import type { Identifier } from './encodings';
import type { EpochSecret } from './epochs';
import type { DeviceIdentity } from './identity';

/** The server and key-store operations a keyring uses; the page hands in its own. */
export interface KeyringServices {
  ensureEpochSecret(
    identity: DeviceIdentity,
    channelId: string,
    epoch: number,
    mayCreate: boolean,
  ): Promise<EpochSecret | null>;
  fetchEpochSecret(identity: DeviceIdentity, channelId: string, epoch: number): Promise<EpochSecret | null>;
  channelKeys(channelId: string): Promise<ChannelDeviceKey[]>;
  /** Shares the secret again when `listed` names a device it was not shared with. */
  shareEpochSecretWithNewDevices(
    identity: DeviceIdentity,
    channelId: string,
    epoch: number,
    secret: EpochSecret,
    listed: readonly ChannelDeviceKey[],
  ): Promise<number>;
  /** When missing epochs' copies may be asked for; the page's own schedule when not given. */
  epochAsks?: EpochAsks;
}

/**
 * Where the current epoch's secret stands: being set up, held, not shared with this device yet,
 * or the set-up failed (with its error).
 */
export type KeyStatus =
  { kind: 'setting-up' } | { kind: 'ready' } | { kind: 'waiting' } | { kind: 'failed'; error: unknown };

/** How long a device waiting for its copy of the current secret waits before asking again. */
export type KeyCopyWaits = GrowingWaits;

// A copy is shared when the creator's device next opens the channel: soon, or much later. A
// waiting device asks often at first, then about once a minute, a single small request; the
// waits are spread so that devices waiting together do not ask together.
export const KEY_COPY_WAITS: KeyCopyWaits = { firstMs: 2_000, quickTries: 5, cappedMs: 60_000 };

// Copies of other epochs, and the channel's device list asked for again, follow the same waits.
const pageEpochAsks = new EpochAsks(KEY_COPY_WAITS);

export interface KeyringTarget {
  channelId: string;
  epoch: number;
  identity: DeviceIdentity;
  /** The signed-in user created the channel: this device may make the epoch's secret and shares it. */
  isCreator: boolean;
}

// Creating and sharing calls for one channel epoch run one after another: two overlapping
// creating calls could each find no copy and make two different secrets, and two shares would
// each post copies for the same new devices. A later call finds what the earlier one did.
const keyWork = new Map<string, Promise<unknown>>();

function oneAtATime<T>(channelId: string, epoch: number, task: () => Promise<T>): Promise<T> {
  const name = JSON.stringify([channelId, epoch]);
  const before = keyWork.get(name) ?? Promise.resolve();
  const run = before.catch(() => undefined).then(task);
  keyWork.set(name, run);
  const forget = () => keyWork.get(name) === run && keyWork.delete(name);
  run.then(forget, forget);
  return run;
}

export class EpochKeyring {
  readonly channelId: string;
  readonly epoch: number;
  private identity: DeviceIdentity;
  private readonly isCreator: boolean;
  private held: ReadonlyMap<number, EpochSecret> = new Map();
  private keyStatus: KeyStatus = { kind: 'setting-up' };
  private devices: readonly ChannelDeviceKey[];
  private listedIds = new Set<Identifier>();
  // Whether `devices` is the answer for this channel: only then is the secret shared with them.
  private devicesListed = false;
  // The device list is asked for again (a sender not listed, or a failed answer) once per growing wait.
  private devicesAsked = 0;
  private devicesDueAt = 0;
  private devicesLoading = false;
  private devicesWanted = false;
  private devicesTimer: ReturnType<typeof setTimeout> | undefined;
  // Senders the list was asked for again for: one still missing then asks nothing more.
  private readonly sought = new Set<Identifier>();
  private readonly asks: EpochAsks;
  private readonly loads = new Map<number, Promise<EpochSecret | undefined>>();
  private missingPass: { again: boolean } | undefined;
  private disposed = false;
  private copyTimer: ReturnType<typeof setTimeout> | undefined;
  private copyAsks = 0;
  private readonly listeners = new Set<() => void>();

  /** `devicesBefore`: the device list shown until this channel's answer replaces it. */
  constructor(
    private readonly services: KeyringServices,
    target: KeyringTarget,
    devicesBefore: readonly ChannelDeviceKey[] = [],
    private readonly copyWaits: KeyCopyWaits = KEY_COPY_WAITS,
    private readonly random: () => number = Math.random,
  ) {
    this.channelId = target.channelId;
    this.epoch = target.epoch;
    this.identity = target.identity;
    this.isCreator = target.isCreator;
    this.devices = devicesBefore;
    this.asks = services.epochAsks ?? pageEpochAsks;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The secrets held, by epoch; a new map after every change. */
  get secrets(): ReadonlyMap<number, EpochSecret> {
    return this.held;
  }

  get status(): KeyStatus {
    return this.keyStatus;
  }

  /** The channel's member devices, whose registered keys messages are checked against. */
  get deviceKeys(): readonly ChannelDeviceKey[] {
    return this.devices;
  }

  /** Whether `deviceKeys` is the server's answer for this channel, not a list shown until it comes. */
  get devicesKnown(): boolean {
    return this.devicesListed;
  }

  /** The current epoch's secret, when held. */
  current(): EpochSecret | undefined {
    return this.held.get(this.epoch);
  }

  /** Sets up the current epoch's secret and asks for the member devices. */
  start(): Promise<void> {
    this.loadDevices();
    return this.setUpCurrent();
  }

  /** Ends all work: nothing that arrives later is held or told. */
  dispose(): void {
    this.disposed = true;
    clearTimeout(this.copyTimer);
    clearTimeout(this.devicesTimer);
    this.listeners.clear();
  }

  /** The same device with a fresh identity record: the sharing is tried again with it. */
  setIdentity(identity: DeviceIdentity): void {
    this.identity = identity;
    this.shareWithListedDevices();
    this.changed();
  }

  /**
   * The secret of an epoch: the one held, else this device's copy fetched and unwrapped (and then
   * held). Undefined when there is no copy for this device, it could not be fetched, the epoch is
   * later than the current one (none has a secret, so none is asked for), or the keyring was
   * disposed meanwhile. One fetch per epoch at a time.
   */
  load(epoch: number): Promise<EpochSecret | undefined> {
    if (!epochMayExist(epoch, this.epoch)) return Promise.resolve(undefined);
    return this.fetch(epoch);
  }

  /**
   * The secret of the epoch a call's invitation names. It may be later than this view's record of
   * the current epoch, when that record is stale (the epoch moved on while the view was open): a
   * later one is asked for only when the user accepts, and at most once per growing wait.
   */
  loadNamed(epoch: number): Promise<EpochSecret | undefined> {
    if (epochMayExist(epoch, this.epoch)) return this.fetch(epoch);
    if (!epochMayExist(epoch, Number.MAX_SAFE_INTEGER)) return Promise.resolve(undefined);
    return this.fetchWhenDue(epoch);
  }

  // A copy that was missed is asked for again only once its wait is over; each miss makes the
  // next wait longer.
  private fetchWhenDue(epoch: number): Promise<EpochSecret | undefined> {
    const held = this.held.get(epoch);
    if (held) return Promise.resolve(held);
    const copy = this.copyOf(epoch);
    if (!this.asks.due(copy)) return Promise.resolve(undefined);
    return this.fetch(epoch).then((secret) => {
      if (!secret && !this.disposed) this.asks.miss(copy);
      return secret;
    });
  }

  // One fetch per epoch at a time; what is found is held.
  private fetch(epoch: number): Promise<EpochSecret | undefined> {
    const secret = this.held.get(epoch);
    if (secret) return Promise.resolve(secret);
    if (this.disposed) return Promise.resolve(undefined);
    let load = this.loads.get(epoch);
    if (!load) {
      load = this.services
        .fetchEpochSecret(this.identity, this.channelId, epoch)
        .catch(() => null)
        .then((fetched) => {
          if (this.disposed) return undefined;
          this.loads.delete(epoch);
          // Found, however it was asked for: a later pass need not wait to take it from the cache.
          if (fetched) this.asks.found(this.copyOf(epoch));
          if (fetched && this.store(epoch, fetched, true)) {
            if (epoch === this.epoch) {
              this.keyStatus = { kind: 'ready' };
              clearTimeout(this.copyTimer);
            }
            this.changed();
          }
          return this.held.get(epoch);
        });
      this.loads.set(epoch, load);
    }
    return load;
  }

  /**
   * Fetches, one at a time, the secrets of the epochs `listed` names and that are not held; a
   * call while a pass runs has it look at the list again once it is done. An epoch whose copy
   * was missed is asked for again only once its wait is over, not at every change of the list.
   */
  fetchMissing(listed: () => Iterable<number>): void {
    if (this.disposed) return;
    if (this.missingPass) {
      this.missingPass.again = true;
      return;
    }
    const pass = { again: true };
    this.missingPass = pass;
    void (async () => {
      while (pass.again) {
        pass.again = false;
        for (const wanted of new Set(listed())) {
          if (this.held.has(wanted) || !epochMayExist(wanted, this.epoch)) continue;
          await this.fetchWhenDue(wanted);
          if (this.disposed) return;
        }
      }
      this.missingPass = undefined;
    })();
  }

  private copyOf(epoch: number): EpochCopy {
    return { deviceId: this.identity.deviceId, channelId: this.channelId, epoch };
  }

  private async setUpCurrent(): Promise<void> {
    const { identity, channelId, epoch } = this;
    try {
      const secret = this.isCreator
        ? await oneAtATime(channelId, epoch, () => this.services.ensureEpochSecret(identity, channelId, epoch, true))
        : await this.services.ensureEpochSecret(identity, channelId, epoch, false);
      if (this.disposed) return;
      if (secret) {
        this.store(epoch, secret, false);
        this.keyStatus = { kind: 'ready' };
      } else if (!this.held.has(epoch)) {
        this.keyStatus = { kind: 'waiting' };
        this.askForCopyLater();
      }
    } catch (error) {
      if (this.disposed) return;
      this.keyStatus = { kind: 'failed', error };
    }
    this.changed();
  }

  // While waiting, the copy is asked for again and again, each wait longer up to the longest: the
  // creator's device may share it at any time, and nothing on the link says when.
  private askForCopyLater(): void {
    clearTimeout(this.copyTimer);
    const waitMs = growingWait(this.copyAsks++, this.copyWaits, this.random());
    this.copyTimer = setTimeout(() => {
      this.copyTimer = undefined;
      void this.load(this.epoch).then((secret) => {
        if (!secret && !this.disposed && this.keyStatus.kind === 'waiting') this.askForCopyLater();
      });
    }, waitMs);
  }

  /**
   * The devices that listed messages name as their senders: one the list does not hold has the
   * list asked for again (a member's new device), once per growing wait; one still missing from
   * the answer after that asks nothing more.
   */
  lookForDevices(named: Iterable<Identifier>): void {
    // Until the first answer arrives, that answer is the one looked for.
    if (this.disposed || !this.devicesListed) return;
    for (const device of named) {
      if (this.listedIds.has(device) || device === this.identity.deviceId || this.sought.has(device)) continue;
      this.sought.add(device);
      this.devicesWanted = true;
    }
    this.askDevicesWhenDue();
  }

  private askDevicesWhenDue(): void {
    if (!this.devicesWanted || this.devicesLoading || this.devicesTimer !== undefined || this.disposed) return;
    const waitMs = this.devicesDueAt - Date.now();
    if (waitMs <= 0) {
      this.loadDevices();
      return;
    }
    this.devicesTimer = setTimeout(() => {
      this.devicesTimer = undefined;
      this.askDevicesWhenDue();
    }, waitMs);
  }

  // Only the answer for this keyring counts: a disposed one has been replaced. A failed answer
  // is asked for again, as messages are checked against the list.
  private loadDevices(): void {
    this.devicesLoading = true;
    this.devicesWanted = false;
    const settled = () => {
      this.devicesLoading = false;
      this.devicesDueAt = Date.now() + growingWait(this.devicesAsked++, this.copyWaits, this.random());
    };
    this.services.channelKeys(this.channelId).then(
      (keys) => {
        if (this.disposed) return;
        settled();
        this.devices = keys;
        this.listedIds = new Set(keys.map((key) => key.device_id));
        this.devicesListed = true;
        this.shareWithListedDevices();
        this.changed();
        this.askDevicesWhenDue();
      },
      () => {
        if (this.disposed) return;
        settled();
        if (!this.devicesListed) this.devices = [];
        this.devicesWanted = true;
        this.changed();
        this.askDevicesWhenDue();
      },
    );
  }

  /** Holds a secret; with `onlyIfEmpty`, only into an empty slot. */
  private store(epoch: number, secret: EpochSecret, onlyIfEmpty: boolean): boolean {
    if (onlyIfEmpty && this.held.has(epoch)) return false;
    const next = new Map(this.held);
    next.set(epoch, secret);
    this.held = next;
    if (epoch === this.epoch) this.shareWithListedDevices();
    return true;
  }

  // The creator's device shares the current secret with listed devices it has not shared it
  // with yet (a member's new device, or another of the creator's own), as adding a member does.
  private shareWithListedDevices(): void {
    const secret = this.current();
    if (!this.isCreator || !secret || !this.devicesListed) return;
    const { identity, channelId, epoch, devices } = this;
    // A failed share shows nothing; the next open of the channel tries again.
    oneAtATime(channelId, epoch, () =>
      this.services.shareEpochSecretWithNewDevices(identity, channelId, epoch, secret, devices),
    ).catch(() => undefined);
  }

  private changed(): void {
    if (this.disposed) return;
    for (const listener of [...this.listeners]) listener();
  }
}
