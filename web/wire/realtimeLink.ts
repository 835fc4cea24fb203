// The realtime link of one channel: one WebSocket on the page's own host, opened with a fresh
// ticket, whose frames go to whoever listens for their kind, and on which call frames are sent.
// Its life is that of its holders, not of a screen: a call may keep the link of the channel where
// it began after the view has moved on, and the link closes when the last holder lets go.
import { API_PREFIX } from './request';

/** Where the link is: asking for its ticket or connecting, open, or closed for good. */
export type LinkState = 'connecting' | 'open' | 'closed';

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
  private readonly handlers = new Map<string, Set<(frame: RealtimeFrameData) => void>>();
  private readonly listeners = new Set<() => void>();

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

  /**
   * Keeps the link open until the function answered is called; the first hold opens it. A link
   * whose holders have all let go is closed for good, and holding it again changes nothing.
   */
  hold(): () => void {
    if (this.linkState === 'closed') return () => {};
    this.holders++;
    if (!this.started) {
      this.started = true;
      void this.open();
    }
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--this.holders === 0) this.close();
    };
  }

  /** Hands every frame of this kind to the handler until the function answered is called. */
  on(type: string, handler: (frame: RealtimeFrameData) => void): () => void {
    let set = this.handlers.get(type);
    if (!set) this.handlers.set(type, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  /** Sends one frame; one still connecting sends it once open, a closed link drops it. */
  send(frame: object): void {
    if (this.linkState === 'closed') return;
    const text = JSON.stringify(frame);
    const socket = this.socket;
    if (socket?.readyState === WebSocket.OPEN) return socket.send(text);
    if (socket !== null && socket.readyState !== WebSocket.CONNECTING) return;
    // Still asking for the ticket or connecting: sent once open.
    const unsubscribe = this.subscribe(() => {
      if (this.linkState === 'connecting') return;
      unsubscribe();
      if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(text);
    });
  }

  private setState(next: LinkState): void {
    if (this.linkState === next) return;
    this.linkState = next;
    for (const listener of [...this.listeners]) listener();
  }

  private async open(): Promise<void> {
    let ticket: string;
    try {
      ticket = (await this.ticket()).ticket;
    } catch {
      // Without a ticket there is no live link; the channel still works from its history.
      this.close();
      return;
    }
    if (this.linkState === 'closed') return;
    const socket = new WebSocket(realtimeUrl(location, ticket, this.channelId));
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.setState('open');
    };
    socket.onmessage = (event: MessageEvent) => {
      // A link closed by its holders says nothing more.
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
  }

  private close(): void {
    const socket = this.socket;
    this.socket = null;
    this.handlers.clear();
    socket?.close();
    this.setState('closed');
    this.listeners.clear();
  }
}
