// One open channel as the view holds it: its keyring, its realtime link, the history with the
// messages that arrive live and their display texts, the status line and the send counter. A
// plain object the view subscribes to; when it is shown another channel (or epoch, user or
// device), the keyring, the link and the messages are set up afresh.
import { EpochKeyring, type KeyStatus } from '../crypto/epochKeyring';
import type { EpochSecret } from '../crypto/epochs';
import type { DeviceIdentity } from '../crypto/identity';
import { FrameThrottle } from '../platform/schedule';
import { ChannelLink } from '../wire/realtimeLink';
import type { Channel, Message, User } from '../wire/records';
import { ChainKeyCache } from './chainKeys';
import { ChannelSender, type SendTarget } from './channelSender';
import { keyStatusText, mergeHistory, missingEpochs, settleOwnEntries } from './channelRules';
import type { ChannelServices } from './channelServices';
import { senderDevices } from './displayStep';
import { LiveUpdates, type LiveNotice } from './liveUpdates';
import { MessageDisplay, type DisplayTexts } from './messageDisplay';

const NO_TEXTS: DisplayTexts = { texts: [], pending: 0 };
// Least time between two drawings of a history still arriving.
const ARRIVING_MS = 100;

/** What the session tells its owner about frames on the link. */
export interface ChannelSessionEvents {
  /** The reactions of the channel named changed (a frame on its link said so). */
  reactionsChanged(channelId: string): void;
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
  /** Whether live updates are coming (the realtime link is open and has caught up). */
  live: LiveNotice;
  /** The shown channel's keyring and realtime link; undefined before a channel is shown. */
  keyring: EpochKeyring | undefined;
  link: ChannelLink | undefined;
  /** Set while the history could not be loaded: a failed load is no empty channel. */
  historyFailure: HistoryFailure | null;
}

export interface HistoryFailure {
  /** What failed: the request's error, or undefined for an answer that is not a list. */
  failure: unknown;
  /** Asks for the history again. */
  retry(): void;
}

/** One set-up of a channel: it is over once another has replaced it. */
interface SetUp {
  keyring: EpochKeyring;
  link: ChannelLink;
  updates: LiveUpdates;
  userId: string;
  /** Ends the set-up's requests. */
  signal: AbortSignal;
  /** What has arrived of the history (newest first), and its drawing a few times a second. */
  soFar: Message[];
  drawing: FrameThrottle;
  /** Whether a history set the send counter: false once it could not be loaded, or the set-up ended. */
  counted: CounterWait;
  stop(): void;
}

interface CounterWait {
  known: Promise<boolean>;
  settle(known: boolean): void;
}

function counterWait(): CounterWait {
  let settle!: CounterWait['settle'];
  const known = new Promise<boolean>((resolve) => (settle = resolve));
  return { known, settle };
}

/** A send while the history could not be loaded: the next counter is not known. */
export const SEND_BEFORE_HISTORY = 'The channel’s messages could not be loaded. Retry them, then send.';
/** A send that waited for the history while another channel or epoch was shown. */
export const SEND_CHANNEL_CHANGED = 'The channel changed before the message was sent.';

const NO_SECRETS: ReadonlyMap<number, EpochSecret> = new Map();

export class ChannelSession {
  // The channel's sender chains: the display reads with them and sending walks its own.
  private readonly chains = new ChainKeyCache();
  private readonly display: MessageDisplay;
  private readonly sender: ChannelSender;
  private readonly listeners = new Set<() => void>();
  private shown: SendTarget | undefined;
  private setUp: SetUp | undefined;
  private setUpFor: string | undefined;

  private messages: Message[] = [];
  // The history so far (newest first) while it arrives, drawn as it comes; null once it is in.
  private arriving: readonly Message[] | null = null;
  private statusText = '';
  private historyFailure: HistoryFailure | null = null;
  // The key status the status line last showed, so a change of it, not of the keyring, sets the line.
  private keyStatus: KeyStatus | undefined;

  private shownList: { arriving: readonly Message[] | null; messages: readonly Message[]; list: readonly Message[] } = {
    arriving: null,
    messages: this.messages,
    list: this.messages,
  };
  private current: ChannelSnapshot | undefined;

  constructor(
    private readonly services: ChannelServices,
    private readonly events: ChannelSessionEvents,
  ) {
    // Display texts: remembered per message, worked out in the background.
    this.display = new MessageDisplay(services.openRunner(), () => this.changed(), this.chains);
    this.sender = new ChannelSender(services.postMessage, this.chains);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The state as it stands; the same object until something in it changes. */
  readonly snapshot = (): ChannelSnapshot => {
    const messages = this.shownMessages();
    const { keyring, link, updates } = this.setUp ?? {};
    const { texts, pending } = this.displayTexts(messages, keyring);
    const next: ChannelSnapshot = {
      messages,
      texts,
      busy: this.arriving !== null || pending > 0,
      epochSecrets: keyring?.secrets ?? NO_SECRETS,
      statusText: this.statusText,
      live: updates?.notice ?? 'none',
      keyring,
      link,
      historyFailure: this.historyFailure,
    };
    const last = this.current;
    const same = last && (Object.keys(next) as (keyof ChannelSnapshot)[]).every((key) => last[key] === next[key]);
    if (!same) this.current = next;
    return this.current!;
  };

  /** Starts the background work; answers the function that stops it all and lets go of the link. */
  attach(): () => void {
    this.display.resume();
    return () => {
      this.setUp?.stop();
      this.setUp = undefined;
      this.setUpFor = undefined;
      this.shown = undefined;
      this.display.dispose();
    };
  }

  /**
   * Shows the channel to this user's device. Another channel, epoch, user or device, or becoming
   * or ceasing to be its creator, starts the set-up afresh.
   */
  show(channel: Channel, user: User, identity: DeviceIdentity): void {
    const before = this.shown;
    this.shown = { channel, user, identity };
    const setUpFor = JSON.stringify([
      channel.id,
      channel.current_epoch,
      channel.created_by === user.id,
      user.id,
      identity.deviceId,
    ]);
    if (this.setUp === undefined || setUpFor !== this.setUpFor) {
      this.setUpFor = setUpFor;
      this.startSetUp();
    } else if (before?.identity !== identity) {
      this.setUp.keyring.setIdentity(identity);
    }
  }

  readonly setStatusText = (text: string): void => {
    this.statusText = text;
    this.changed();
  };

  /**
   * Sends the text in the current epoch; fails when its secret is not held, or as the post fails.
   * The next counter continues from the history, so a send made before it arrived waits for it:
   * a counter taken blind may be one this device used already, and a message under it would show
   * to everyone as a copy that cannot be verified.
   */
  readonly send = async (plaintext: string, expirySecs: number | undefined): Promise<void> => {
    const setUp = this.setUp;
    const secret = setUp?.keyring.current();
    if (!setUp || !secret) throw new Error('Group key not ready yet.');
    const counted = await setUp.counted.known;
    if (!this.live(setUp)) throw new Error(SEND_CHANNEL_CHANGED);
    if (!counted) throw new Error(SEND_BEFORE_HISTORY);
    const posted = setUp.updates.sending();
    const sent = await this.sender.send(this.target(), secret, plaintext, expirySecs);
    if (this.live(setUp)) {
      this.showSent(sent);
      // The server sends the message back on the link: its absence shows a dead link.
      posted();
    }
  };

  /** The Reconnect button: the realtime link tries again, or what it missed is caught up again. */
  readonly reconnect = (): void => this.setUp?.updates.reconnect();

  private target(): SendTarget {
    if (!this.shown) throw new Error('no channel is shown');
    return this.shown;
  }

  private live(setUp: SetUp): boolean {
    return this.setUp === setUp;
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // The keyring, then the history and the send counter; beside them, the realtime link.
  private startSetUp(): void {
    const previous = this.setUp;
    previous?.stop();
    const { channel, user, identity } = this.target();
    const channelId = channel.id;
    const keyring = new EpochKeyring(
      this.services,
      { channelId, epoch: channel.current_epoch, identity, isCreator: channel.created_by === user.id },
      // The device list shown until this channel's answer replaces it.
      previous?.keyring.deviceKeys,
    );
    const link = new ChannelLink(channelId, this.services.wsTicket, this.services.realtime);
    const abort = new AbortController();
    // What has arrived of the history, drawn a few times a second: each drawing of the growing
    // list is a pass over all of it, which every frame would take from the work of opening it.
    const soFar: Message[] = [];
    const drawing = new FrameThrottle(ARRIVING_MS, () => {
      this.arriving = soFar.slice();
      this.changed();
    });
    const stopKeyring = keyring.subscribe(() => this.keyringChanged(keyring));
    const updates = new LiveUpdates(link, {
      messages: () => this.messages,
      setMessages: (list) => this.setMessages(list),
      loadHistory: () => this.services.loadHistory(channelId, { signal: abort.signal }),
      reactionsChanged: () => this.events.reactionsChanged(channelId),
      changed: () => this.changed(),
    });
    const setUp: SetUp = {
      keyring,
      link,
      updates,
      userId: user.id,
      signal: abort.signal,
      soFar,
      drawing,
      counted: counterWait(),
      stop: () => {
        // A send still waiting for this history waits no more.
        setUp.counted.settle(false);
        updates.stop();
        abort.abort();
        drawing.cancel();
        stopKeyring();
        keyring.dispose();
      },
    };
    this.setUp = setUp;
    this.historyFailure = null;
    this.messages = [];
    this.arriving = [];
    this.keyStatus = keyring.status;
    this.statusText = keyStatusText(keyring.status);
    void this.loadKeyAndHistory(setUp);
    this.changed();
  }

  private async loadKeyAndHistory(setUp: SetUp): Promise<void> {
    await setUp.keyring.start();
    if (!this.live(setUp)) return;
    this.fetchMissingSecrets();
    await this.loadHistory(setUp);
  }

  // The history, drawn as it arrives; once in, the send counter continues from it.
  private async loadHistory(setUp: SetUp): Promise<void> {
    const { keyring, signal, soFar, drawing } = setUp;
    let history: Message[] | undefined;
    let failure: unknown;
    try {
      history = await this.services.loadHistory(keyring.channelId, {
        signal,
        onSlice: (records) => {
          for (const record of records) soFar.push(record);
          drawing.request();
        },
      });
    } catch (err) {
      failure = err;
    }
    if (!this.live(setUp)) return;
    // Nothing of a failed load (or of an answer that is not a list) is shown, not even a drawing
    // still waiting; the view says it failed, with a retry.
    if (!Array.isArray(history)) {
      this.historyFailure = { failure, retry: () => this.retryHistory(setUp) };
      this.historyDone(drawing, undefined);
      setUp.counted.settle(false);
      return;
    }
    this.historyDone(drawing, history);
    this.sender.continueFrom(history, setUp.userId, keyring.epoch);
    setUp.counted.settle(true);
  }

  // The history asked for again, in the same set-up (the keys are not set up again).
  private retryHistory(setUp: SetUp): void {
    if (!this.live(setUp) || this.historyFailure === null) return;
    this.historyFailure = null;
    setUp.counted = counterWait();
    setUp.soFar.length = 0;
    this.arriving = [];
    this.changed();
    void this.loadHistory(setUp);
  }

  private historyDone(drawing: FrameThrottle, history: Message[] | undefined): void {
    drawing.cancel();
    this.arriving = null;
    if (history) this.setMessages(mergeHistory(history, this.messages));
    else this.changed();
  }

  private keyringChanged(keyring: EpochKeyring): void {
    if (keyring.status !== this.keyStatus) {
      this.keyStatus = keyring.status;
      this.statusText = keyStatusText(keyring.status);
    }
    this.changed();
  }

  // A sent message shows at once, not only once the link or a history brings it.
  private showSent(record: Message): void {
    if (this.messages.some((m) => m.id === record.id)) return;
    this.setMessages([...this.messages, record]);
  }

  private setMessages(list: Message[]): void {
    // An own entry gives way to its stored record, wherever that came from.
    this.messages = settleOwnEntries(list);
    this.fetchMissingSecrets();
    // A sender the device list lacks may be a member's new device.
    this.setUp?.keyring.lookForDevices(senderDevices(this.messages));
    this.changed();
  }

  // Secrets of the epochs that listed messages carry, one at a time.
  private fetchMissingSecrets(): void {
    const keyring = this.setUp?.keyring;
    keyring?.fetchMissing(() => missingEpochs(this.messages, keyring.secrets, keyring.epoch));
  }

  private shownMessages(): readonly Message[] {
    const memo = this.shownList;
    if (memo.arriving !== this.arriving || memo.messages !== this.messages) {
      const list =
        this.arriving === null ? this.messages : settleOwnEntries(mergeHistory(this.arriving, this.messages));
      this.shownList = { arriving: this.arriving, messages: this.messages, list };
    }
    return this.shownList.list;
  }

  private displayTexts(messages: readonly Message[], keyring: EpochKeyring | undefined): DisplayTexts {
    const identity = this.shown?.identity;
    if (!identity || !keyring) return NO_TEXTS;
    const state = {
      epochSecrets: keyring.secrets,
      currentEpoch: keyring.epoch,
      deviceKeys: keyring.deviceKeys,
      devicesKnown: keyring.devicesKnown,
      identity,
    };
    return this.display.texts(messages, state, this.arriving === null);
  }
}
