// One open channel as the view holds it: its member devices, the epoch secrets, the history with
// the messages that arrive live and their display texts, the status line, the send counter and the
// realtime link. A plain object the view subscribes to; when it is shown another channel (or
// epoch, user or device), the secrets, the messages and the link are set up afresh.
import type { EpochSecret } from '../crypto/epochs';
import { sealGroupMessage } from '../crypto/groupEnvelope';
import type { DeviceIdentity } from '../crypto/identity';
import { readPinStore } from '../crypto/pins';
import type { Channel, ChannelDeviceKey, Message, User } from '../wire/records';
import {
  handleRealtimeData,
  markDeleted,
  mergeHistory,
  missingEpochs,
  nextSendCounter,
  realtimeUrl,
} from './channelRules';
import type { ChannelServices } from './channelServices';
import { MessageDisplay } from './messageDisplay';
import { FrameThrottle } from '../platform/schedule';

export const STATUS_SETTING_UP = 'Setting up group key…';
export const STATUS_WAITING = 'Waiting for the channel owner to share the group key…';
const NO_TEXTS = { texts: [], pending: 0 } as const;
// Least time between two drawings of a history still arriving.
const ARRIVING_MS = 100;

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

function ensureEpochSecretOnce(
  services: ChannelServices,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  mayCreate: boolean,
): Promise<EpochSecret | null> {
  if (!mayCreate) return services.ensureEpochSecret(identity, channelId, epoch, false);
  return oneAtATime(channelId, epoch, () => services.ensureEpochSecret(identity, channelId, epoch, true));
}

const keyErrorText = (err: unknown) => {
  const message = (err as { message?: unknown } | null)?.message;
  return `Group key error: ${typeof message === 'string' && message !== '' ? message : String(err)}`;
};

/** What the session tells its owner about frames on the link. */
export interface ChannelSessionEvents {
  /** The reactions of the channel named changed (a frame on its link said so). */
  reactionsChanged(channelId: string): void;
  /** A frame relayed from another user: call signalling. */
  callFrame(frame: Record<string, unknown>): void;
}

export interface ChannelSnapshot {
  /** Oldest first; while the history arrives, what has arrived of it, then the live records. */
  messages: readonly Message[];
  /** The display text of each message, in list order. */
  texts: readonly string[];
  /** The history is still arriving, or texts are still being worked out. */
  busy: boolean;
  epochSecrets: ReadonlyMap<number, EpochSecret>;
  /** The status line under the head; hidden while empty. */
  statusText: string;
}

interface Shown {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
}

/** One set-up of a channel: it is over once `generation` has moved on. */
interface SetUp {
  generation: number;
  channelId: string;
  epoch: number;
  stop(): void;
}

// The inputs of the display texts last worked out, and what came of them.
interface TextsMemo {
  messages: readonly Message[];
  whole: boolean;
  epochSecrets: ReadonlyMap<number, EpochSecret>;
  deviceKeys: readonly ChannelDeviceKey[];
  identity: DeviceIdentity;
  displayVersion: number;
  pins: string | null;
  texts: readonly string[];
  pending: number;
}

export class ChannelSession {
  /** The channel's realtime link; it keeps naming a closed link until the next one is made. */
  readonly socketRef: { current: WebSocket | null } = { current: null };

  private readonly display: MessageDisplay;
  private readonly listeners = new Set<() => void>();
  private shown: Shown | undefined;
  private setUp: SetUp | undefined;
  private generation = 0;
  private keysRequest = 0;
  private keysFor: string | undefined;

  private messages: Message[] = [];
  // The history so far (newest first) while it arrives, drawn as it comes; null once it is in.
  private arriving: readonly Message[] | null = null;
  private secrets: ReadonlyMap<number, EpochSecret> = new Map();
  private statusText = '';
  private deviceKeys: readonly ChannelDeviceKey[] = [];
  // The device list with the channel it was asked for: the secret is shared only with the devices
  // listed for the channel on screen.
  private listedKeys: { channelId: string; keys: ChannelDeviceKey[] } | null = null;
  private sendCounter = 0;
  // Secrets being fetched, by epoch, for the current set-up.
  private readonly secretLoads = new Map<number, Promise<EpochSecret | undefined>>();
  private missingPass: { generation: number; again: boolean } | undefined;

  private displayVersion = 0;
  private shownList: { arriving: readonly Message[] | null; messages: readonly Message[]; list: readonly Message[] } = {
    arriving: null,
    messages: this.messages,
    list: this.messages,
  };
  private textsMemo: TextsMemo | undefined;
  private current: ChannelSnapshot | undefined;

  constructor(
    private readonly services: ChannelServices,
    private readonly events: ChannelSessionEvents,
  ) {
    // Display texts: remembered per message, worked out in the background.
    this.display = new MessageDisplay(services.openRunner(), () => {
      this.displayVersion++;
      this.changed();
    });
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The state as it stands; the same object until something in it changes. */
  readonly snapshot = (): ChannelSnapshot => {
    const shown = this.shownMessages();
    const { texts, pending } = this.displayTexts(shown);
    const busy = this.arriving !== null || pending > 0;
    const last = this.current;
    if (
      last?.messages === shown &&
      last.texts === texts &&
      last.busy === busy &&
      last.epochSecrets === this.secrets &&
      last.statusText === this.statusText
    ) {
      return last;
    }
    this.current = { messages: shown, texts, busy, epochSecrets: this.secrets, statusText: this.statusText };
    return this.current;
  };

  /** Starts the background work; answers the function that stops it all and closes the link. */
  attach(): () => void {
    this.display.resume();
    return () => {
      this.endSetUp();
      this.generation++;
      this.keysRequest++;
      this.shown = undefined;
      this.keysFor = undefined;
      this.display.dispose();
    };
  }

  /**
   * Shows the channel to this user's device. Another channel, epoch, user or device, or becoming
   * or ceasing to be its creator, starts the set-up afresh; another channel or epoch asks for the
   * member devices again.
   */
  show(channel: Channel, user: User, identity: DeviceIdentity): void {
    const before = this.shown;
    this.shown = { channel, user, identity };
    const keysFor = JSON.stringify([channel.id, channel.current_epoch]);
    if (keysFor !== this.keysFor) {
      this.keysFor = keysFor;
      this.loadDeviceKeys(channel.id);
    }
    const setUpFor = (s: Shown | undefined) =>
      s &&
      JSON.stringify([
        s.channel.id,
        s.channel.current_epoch,
        s.channel.created_by === s.user.id,
        s.user.id,
        s.identity.deviceId,
      ]);
    if (this.setUp === undefined || setUpFor(before) !== setUpFor(this.shown)) {
      this.startSetUp();
    } else if (before?.identity !== identity) {
      this.shareWithListedDevices();
      this.changed();
    }
  }

  readonly setStatusText = (text: string): void => {
    this.statusText = text;
    this.changed();
  };

  /**
   * Seals the text in the current epoch under the next send counter and posts it. A failed post
   * gives its counter back, unless a later send has taken the next one, and fails with the post's error.
   */
  readonly send = async (secret: EpochSecret, plaintext: string, expirySecs: number | undefined): Promise<void> => {
    const { channel, user, identity } = this.target();
    const epoch = channel.current_epoch;
    // Taken before anything is awaited, so overlapping sends take consecutive counters.
    const counter = this.sendCounter;
    this.sendCounter = counter + 1;
    try {
      const messageKey = this.display.messageKey(secret, channel.id, epoch, identity.deviceId, counter);
      const envelope = sealGroupMessage({
        profile: identity.profile,
        plaintext,
        channelId: channel.id,
        senderUserId: user.id,
        senderDeviceId: identity.deviceId,
        senderSigSecret: identity.sigSecretKey,
        senderSigPublic: identity.sigPublicKey,
        epoch,
        counter,
        messageKey,
      });
      await this.services.postMessage(channel.id, envelope, identity.profile, counter, expirySecs);
    } catch (err) {
      if (this.sendCounter === counter + 1) this.sendCounter = counter;
      throw err;
    }
  };

  /**
   * The secret of an epoch of the shown channel: the one held, else this device's copy fetched
   * and unwrapped (and then held). Undefined when there is no copy for this device, it could not
   * be fetched, or another channel is shown by the time it comes.
   */
  readonly loadEpochSecret = (epoch: number): Promise<EpochSecret | undefined> => {
    const held = this.secrets.get(epoch);
    if (held) return Promise.resolve(held);
    const setUp = this.setUp;
    if (!setUp || !this.shown) return Promise.resolve(undefined);
    let load = this.secretLoads.get(epoch);
    if (!load) {
      const fetched = this.services
        .fetchEpochSecret(this.shown.identity, setUp.channelId, epoch)
        .catch(() => null)
        .then((secret) => {
          // A secret of a channel no longer shown is nobody's business here.
          if (!this.live(setUp)) return undefined;
          this.secretLoads.delete(epoch);
          if (secret && this.storeSecret(epoch, secret, true)) {
            if (epoch === setUp.epoch) this.statusText = '';
            this.changed();
          }
          return this.secrets.get(epoch);
        });
      this.secretLoads.set(epoch, fetched);
      load = fetched;
    }
    return load;
  };

  private target(): Shown {
    if (!this.shown) throw new Error('no channel is shown');
    return this.shown;
  }

  private live(setUp: SetUp): boolean {
    return setUp.generation === this.generation;
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private endSetUp(): void {
    this.setUp?.stop();
    this.setUp = undefined;
    this.secretLoads.clear();
    this.missingPass = undefined;
  }

  // The channel's member devices, whose registered keys the display checks against. Only the
  // answer to the latest request counts.
  private loadDeviceKeys(channelId: string): void {
    const request = ++this.keysRequest;
    this.services.channelKeys(channelId).then(
      (keys) => {
        if (request !== this.keysRequest) return;
        this.listedKeys = { channelId, keys };
        this.deviceKeys = keys;
        this.shareWithListedDevices();
        this.changed();
      },
      () => {
        if (request !== this.keysRequest) return;
        this.listedKeys = null;
        this.deviceKeys = [];
        this.changed();
      },
    );
  }

  // Key set-up, then the history and the send counter; beside them, the realtime link.
  private startSetUp(): void {
    this.endSetUp();
    const { channel, user, identity } = this.target();
    const stop = new AbortController();
    // What has arrived of the history, drawn a few times a second: each drawing of the growing
    // list is a pass over all of it, which every frame would take from the work of opening it.
    const soFar: Message[] = [];
    const drawing = new FrameThrottle(ARRIVING_MS, () => {
      this.arriving = soFar.slice();
      this.changed();
    });
    const setUp: SetUp = {
      generation: ++this.generation,
      channelId: channel.id,
      epoch: channel.current_epoch,
      stop: () => {
        stop.abort();
        drawing.cancel();
        this.socketRef.current?.close();
      },
    };
    this.setUp = setUp;
    this.secrets = new Map();
    this.messages = [];
    this.arriving = [];
    this.statusText = STATUS_SETTING_UP;
    const isCreator = channel.created_by === user.id;
    void this.setUpKeyAndHistory(setUp, identity, user.id, isCreator, stop.signal, soFar, drawing);
    void this.openLink(setUp, user.id);
    this.changed();
  }

  private async setUpKeyAndHistory(
    setUp: SetUp,
    identity: DeviceIdentity,
    userId: string,
    isCreator: boolean,
    signal: AbortSignal,
    soFar: Message[],
    drawing: FrameThrottle,
  ): Promise<void> {
    const { channelId, epoch } = setUp;
    try {
      const secret = await ensureEpochSecretOnce(this.services, identity, channelId, epoch, isCreator);
      if (!this.live(setUp)) return;
      if (secret) {
        this.storeSecret(epoch, secret, false);
        this.statusText = '';
      } else {
        this.statusText = STATUS_WAITING;
      }
    } catch (err) {
      if (!this.live(setUp)) return;
      this.statusText = keyErrorText(err);
    }
    this.changed();
    this.fetchMissingSecrets();
    let history: Message[];
    try {
      history = await this.services.loadHistory(channelId, {
        signal,
        onSlice: (records) => {
          for (const record of records) soFar.push(record);
          drawing.request();
        },
      });
    } catch {
      // Nothing of a failed load is shown, not even a drawing still waiting.
      if (this.live(setUp)) this.historyDone(drawing, undefined);
      return;
    }
    if (!this.live(setUp)) return;
    // An answer that is not a list is a failed load: it shows nothing.
    this.historyDone(drawing, Array.isArray(history) ? history : undefined);
    if (Array.isArray(history)) this.sendCounter = nextSendCounter(history, userId, epoch);
  }

  private historyDone(drawing: FrameThrottle, history: Message[] | undefined): void {
    drawing.cancel();
    this.arriving = null;
    if (history) this.setMessages(mergeHistory(history, this.messages));
    else this.changed();
  }

  private async openLink(setUp: SetUp, userId: string): Promise<void> {
    let ticket: string;
    try {
      ticket = (await this.services.wsTicket()).ticket;
    } catch {
      return;
    }
    if (!this.live(setUp)) return;
    const { channelId } = setUp;
    const socket = new WebSocket(realtimeUrl(location, ticket, channelId));
    this.socketRef.current = socket;
    socket.onmessage = (event: MessageEvent) => {
      // A link closed with its set-up says nothing more.
      if (!this.live(setUp)) return;
      handleRealtimeData(event.data, userId, {
        append: (message) => this.setMessages([...this.messages, message]),
        deleted: (messageId) => {
          const list = markDeleted(this.messages, messageId);
          if (list !== this.messages) this.setMessages(list);
        },
        reactionsChanged: () => this.events.reactionsChanged(channelId),
        fromOtherUser: (frame) => this.events.callFrame(frame),
      });
    };
  }

  private setMessages(list: Message[]): void {
    this.messages = list;
    this.fetchMissingSecrets();
    this.changed();
  }

  /** Stores a secret of the current set-up; with `onlyIfEmpty`, only into an empty slot. */
  private storeSecret(epoch: number, secret: EpochSecret, onlyIfEmpty: boolean): boolean {
    if (onlyIfEmpty && this.secrets.has(epoch)) return false;
    const next = new Map(this.secrets);
    next.set(epoch, secret);
    this.secrets = next;
    if (epoch === this.setUp?.epoch) this.shareWithListedDevices();
    return true;
  }

  // Secrets of the other epochs that listed messages carry, one at a time; a list that changes
  // meanwhile is looked at again once the pass is done.
  private fetchMissingSecrets(): void {
    const setUp = this.setUp;
    if (!setUp) return;
    if (this.missingPass?.generation === setUp.generation) {
      this.missingPass.again = true;
      return;
    }
    const pass = { generation: setUp.generation, again: true };
    this.missingPass = pass;
    void (async () => {
      while (pass.again) {
        pass.again = false;
        for (const wanted of missingEpochs(this.messages, this.secrets)) {
          await this.loadEpochSecret(wanted);
          if (!this.live(setUp)) return;
        }
      }
      this.missingPass = undefined;
    })();
  }

  // The creator's device shares the current secret with listed devices it has not shared it
  // with yet (a member's new device, or another of the creator's own), as adding a member does.
  private shareWithListedDevices(): void {
    const { channel, user, identity } = this.target();
    const listed = this.listedKeys;
    const epoch = channel.current_epoch;
    const secret = this.secrets.get(epoch);
    if (channel.created_by !== user.id || !secret || listed?.channelId !== channel.id) return;
    // A failed share shows nothing; the next open of the channel tries again.
    oneAtATime(channel.id, epoch, () =>
      this.services.shareEpochSecretWithNewDevices(identity, channel.id, epoch, secret, listed.keys),
    ).catch(() => undefined);
  }

  private shownMessages(): readonly Message[] {
    const memo = this.shownList;
    if (memo.arriving !== this.arriving || memo.messages !== this.messages) {
      const list = this.arriving === null ? this.messages : mergeHistory(this.arriving, this.messages);
      this.shownList = { arriving: this.arriving, messages: this.messages, list };
    }
    return this.shownList.list;
  }

  // Worked out again only when an input changed: the list, the secrets, the device keys, the
  // identity, the display's own progress, or the pin store (by others than this display).
  private displayTexts(messages: readonly Message[]): { texts: readonly string[]; pending: number } {
    const memo = this.textsMemo;
    const identity = this.shown?.identity;
    const whole = this.arriving === null;
    if (
      !identity ||
      (memo?.messages === messages &&
        memo.whole === whole &&
        memo.epochSecrets === this.secrets &&
        memo.deviceKeys === this.deviceKeys &&
        memo.identity === identity &&
        memo.displayVersion === this.displayVersion &&
        memo.pins === readPinStore())
    ) {
      return memo ?? NO_TEXTS;
    }
    const state = { epochSecrets: this.secrets, deviceKeys: this.deviceKeys, identity };
    const { texts, pending } = this.display.texts(messages, state, whole);
    // Read after the pass: keys it pinned itself change none of its texts.
    const pins = readPinStore();
    this.textsMemo = { ...state, messages, whole, displayVersion: this.displayVersion, pins, texts, pending };
    return this.textsMemo;
  }
}
