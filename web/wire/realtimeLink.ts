// The realtime link of one channel: one WebSocket on the page's own host, opened with a fresh
// ticket, whose frames go to whoever listens for their kind, and on which call frames are sent.
// Its life is that of its holders, not of a screen: a call may keep the link of the channel where
// it began after the view has moved on, and the link closes when the last holder lets go.
// A server restart, a network change or a laptop waking up cuts the socket: the link then opens
// again as it first did, with a fresh ticket, waiting longer before each try; after its last try
// it is down until asked to reconnect. Its listeners and handlers stay with it throughout.
import { API_PREFIX } from './request';

/**
 * Where the link is: asking for its first ticket or connecting, open, trying again after a drop
 * or a failed try, down once its tries are used up, or closed for good by its holders.
 */
export type LinkState = 'connecting' | 'open' | 'reconnecting' | 'down' | 'closed';

/** The waits before each try after a drop or a failed try; once the last try fails, the link is down. */
export const RECONNECT_WAITS_MS: readonly number[] = [1000, 2000, 4000, 8000, 16000];
/** Frames sent while the link is not open are held for it up to this many; the oldest go first. */
export const MAX_HELD_FRAMES = 256;

export type RealtimeFrameData = Record<string, unknown>;

/** The channel's realtime address on the page's own host; the query values are encoded. */
export function realtimeUrl(page: { protocol: string; host: string }, ticket: string, channelId: string): string {
  const scheme = page.protocol === 'https:' ? 'wss' : 'ws';
  const query = new URLSearchParams({ ticket: String(ticket), channel: String(channelId) });
  return `${scheme}://${page.host}${API_PREFIX}/ws?${query.toString()}`;
}

/** Parses one realtime message: an object with its kind in `type`, else undefined. */
export function parseFrame(data: unknown): RealtimeFrameData | undefined {
  if (typeof data !== 'string') return undefined;
  let frame: unknown;
  try {
    frame = JSON.parse(data);
  } catch {
    return undefined;
  }
  return typeof frame === 'object' && frame !== null && !Array.isArray(frame)
    ? (frame as RealtimeFrameData)
    : undefined;
}

export class ChannelLink {
  private linkState: LinkState = 'connecting';
  private socket: WebSocket | null = null;
  private holders = 0;
  private started = false;
  // Tries that failed since the link was last open.
  private failures = 0;
  // A try failed or the open link dropped: the next open is a reopening, after which what was
  // missed meanwhile is caught up.
  private missed = false;
  // Each try has its number; a ticket answered for an earlier one is not used.
  private tries = 0;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private held: string[] = [];
  private readonly handlers = new Map<string, Set<(frame: RealtimeFrameData) => void>>();
  private readonly listeners = new Set<() => void>();
  private readonly reopenListeners = new Set<() => void>();

  constructor(
    readonly channelId: string,
    private readonly ticket: () => Promise<{ ticket: string }>,
  ) {}

  get state(): LinkState {
    return this.linkState;
  }

  /** Called at every change of `state`. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Called each time the link is open again after a drop or a failed try: frames may have been missed. */
  onReopen(listener: () => void): () => void {
    this.reopenListeners.add(listener);
    return () => this.reopenListeners.delete(listener);
  }

  /**
   * Keeps the link open until the function answered is called; the first hold opens it. A link
   * whose holders have all let go is closed for good, and holding it again changes nothing.
   */
  hold(): () => void {
    if (this.linkState === 'closed') return () => {};
    this.holders++;
    if (!this.started) {
      this.started = true;
      void this.connect();
    }
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--this.holders === 0) this.close();
    };
  }

  /** A link that is down tries again, with its tries counted afresh; in any other state nothing changes. */
  reconnect(): void {
    if (this.linkState !== 'down') return;
    this.failures = 0;
    this.setState('reconnecting');
    void this.connect();
  }

  /** Hands every frame of this kind to the handler until the function answered is called. */
  on(type: string, handler: (frame: RealtimeFrameData) => void): () => void {
    let set = this.handlers.get(type);
    if (!set) this.handlers.set(type, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  /** Sends one frame; while the link is not open it is held and sent once it is; a closed link drops it. */
  send(frame: object): void {
    if (this.linkState === 'closed') return;
    const text = JSON.stringify(frame);
    const socket = this.socket;
    if (this.linkState === 'open' && socket?.readyState === WebSocket.OPEN) return socket.send(text);
    this.held.push(text);
    if (this.held.length > MAX_HELD_FRAMES) this.held.shift();
  }

  private setState(next: LinkState): void {
    if (this.linkState === next) return;
    this.linkState = next;
    for (const listener of [...this.listeners]) listener();
  }

  private async connect(): Promise<void> {
    const attempt = ++this.tries;
    let ticket: string;
    try {
      ticket = (await this.ticket()).ticket;
    } catch {
      if (attempt === this.tries && this.linkState !== 'closed') this.failed();
      return;
    }
    if (attempt !== this.tries || this.linkState === 'closed') return;
    const socket = new WebSocket(realtimeUrl(location, ticket, this.channelId));
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.opened(socket);
    };
    socket.onmessage = (event: MessageEvent) => {
      // A socket the link has let go of says nothing more.
      if (this.socket !== socket) return;
      const frame = parseFrame(event.data);
      if (frame === undefined || typeof frame.type !== 'string') return;
      for (const handler of [...(this.handlers.get(frame.type) ?? [])]) {
        try {
          handler(frame);
        } catch {
          // One listener's failure drops the frame for it alone; the link stays open.
        }
      }
    };
    // Closed by the server or the network (the link's own closing lets go of the socket first).
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failed();
    };
  }

  private opened(socket: WebSocket): void {
    const reopened = this.missed;
    this.failures = 0;
    this.missed = false;
    // Held frames go first, before anyone told of the opening sends more.
    const held = this.held;
    this.held = [];
    for (const text of held) socket.send(text);
    this.setState('open');
    if (reopened) for (const listener of [...this.reopenListeners]) listener();
  }

  // A try failed or the open link dropped: another try after a longer wait, or down after the last.
  private failed(): void {
    this.missed = true;
    if (this.failures >= RECONNECT_WAITS_MS.length) {
      this.setState('down');
      return;
    }
    const wait = RECONNECT_WAITS_MS[this.failures++];
    this.setState('reconnecting');
    this.retry = setTimeout(() => {
      this.retry = undefined;
      void this.connect();
    }, wait);
  }

  private close(): void {
    const socket = this.socket;
    this.socket = null;
    this.tries++;
    clearTimeout(this.retry);
    this.held = [];
    this.handlers.clear();
    this.reopenListeners.clear();
    socket?.close();
    this.setState('closed');
    this.listeners.clear();
  }
}
