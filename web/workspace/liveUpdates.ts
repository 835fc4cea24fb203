// The open channel's live updates over its realtime link: the frames that add or delete messages
// or change reactions, the notice while the link is away or the platform offline, and the catching
// up once it reopened, since frames sent meanwhile never arrive. A message sent from this page
// tells the link to expect it back soon, which shows a link that died without closing.
import type { ChannelLink, LinkState } from '../wire/realtimeLink';
import type { Message } from '../wire/records';
import { checkedMessage, markDeleted, mergeCaughtUp } from './channelRules';

/**
 * What the view says of live updates: nothing, that it reconnects, that they stopped (with
 * Reconnect), or that the page is offline (nor can it send).
 */
export type LiveNotice = 'none' | 'reconnecting' | 'stopped' | 'offline';

export const LIVE_RECONNECTING = 'Live updates stopped. Reconnecting…';
export const LIVE_STOPPED = 'Live updates stopped.';
export const LIVE_OFFLINE = 'You are offline. Live updates stopped, and messages cannot be sent.';

/** A catch-up: none, one that says so, one after a replacement the link chose (`quiet`), or one that failed. */
export type CatchUp = 'none' | 'running' | 'quiet' | 'failed';

/**
 * The notice for the link's state: offline first, as nothing else can come back before the
 * network; the channel counts as live again only once what it missed is caught up, unless the
 * link replaced a socket it had no reason to doubt; a catch-up that failed leaves live updates
 * stopped until Reconnect.
 */
export function liveNotice(state: LinkState, catchUp: CatchUp, offline: boolean): LiveNotice {
  if (state === 'closed') return 'none';
  if (offline) return 'offline';
  if (state === 'reconnecting') return 'reconnecting';
  if (state === 'down') return 'stopped';
  if (state !== 'open') return 'none';
  return catchUp === 'running' ? 'reconnecting' : catchUp === 'failed' ? 'stopped' : 'none';
}

/** The listed messages and what the live updates do with them and the channel. */
export interface LiveChannel {
  messages(): Message[];
  setMessages(list: Message[]): void;
  /** The channel's history, newest first, asked for again. */
  loadHistory(): Promise<Message[]>;
  reactionsChanged(): void;
  /** The notice may have changed. */
  changed(): void;
}

/** One set-up's live updates; `stop` lets go of the link and ignores whatever comes later. */
export class LiveUpdates {
  private catchUpState: CatchUp = 'none';
  // A reopening while a catch-up runs: another follows it, as frames may have been missed since.
  private again = false;
  private stopped = false;
  private readonly stops: Array<() => void>;

  constructor(
    private readonly link: ChannelLink,
    private readonly channel: LiveChannel,
  ) {
    this.stops = [
      link.on('message', (frame) => {
        // Checked as the history's records are: a malformed one would only break the timeline.
        const message = checkedMessage(frame.message);
        const listed = channel.messages();
        // One the history caught up with already is not shown twice.
        if (message && !listed.some((m) => m.id === message.id)) channel.setMessages([...listed, message]);
      }),
      link.on('message_deleted', (frame) => {
        const list = markDeleted(channel.messages(), frame.message_id);
        if (list !== channel.messages()) channel.setMessages(list);
      }),
      link.on('reaction', () => channel.reactionsChanged()),
      link.subscribe(() => channel.changed()),
      link.onReopen(({ quiet }) => this.startCatchUp(quiet)),
      link.hold(),
    ];
  }

  get notice(): LiveNotice {
    return liveNotice(this.link.state, this.catchUpState, this.link.offline);
  }

  /**
   * The page is posting a message; the function answered is called once the post succeeded. The
   * server sends the message back on the link (before or after it answers), so a link silent
   * since the post began is dead, and is opened again at once.
   */
  sending(): () => void {
    const carriedBefore = this.link.framesCarried;
    return () => {
      if (!this.stopped) this.link.expectFrame(carriedBefore);
    };
  }

  /**
   * The Reconnect button: the link gives up a try under way and tries again at once; an open one
   * that is not in doubt catches up again when its catch-up failed.
   */
  reconnect(): void {
    if (!this.link.reconnect() && this.catchUpState === 'failed') this.startCatchUp(false);
  }

  stop(): void {
    this.stopped = true;
    for (const stop of this.stops) stop();
  }

  private startCatchUp(quiet: boolean): void {
    const running = this.catchUpState === 'running' || this.catchUpState === 'quiet';
    // One that says so goes on saying so, and makes the next say so as well.
    if (!running || !quiet) this.catchUpState = quiet ? 'quiet' : 'running';
    this.channel.changed();
    if (running) {
      this.again = true;
      return;
    }
    const before = new Set(this.channel.messages().map((m) => m.id));
    this.channel.loadHistory().then(
      (history) => {
        if (this.stopped) return;
        this.channel.setMessages(mergeCaughtUp(history, this.channel.messages(), before));
        // Reaction frames were missed as well.
        this.channel.reactionsChanged();
        this.caughtUp('none');
      },
      () => this.caughtUp('failed'),
    );
  }

  private caughtUp(outcome: 'none' | 'failed'): void {
    if (this.stopped) return;
    if (this.again) {
      this.again = false;
      const quiet = this.catchUpState === 'quiet';
      this.catchUpState = 'none';
      this.startCatchUp(quiet);
      return;
    }
    this.catchUpState = outcome;
    this.channel.changed();
  }
}
