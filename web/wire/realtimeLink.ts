// The realtime link of one channel: one WebSocket on the page's own host, opened with a fresh
// ticket, whose frames go to whoever listens for their kind, and on which call frames are sent.
// Its life is that of its holders, not of a screen: a call may keep the link of the channel where
// it began after the view has moved on, and the link closes when the last holder lets go.
// A server restart, a network change or a laptop waking up cuts the socket: the link then opens
// again as it first did, with a fresh ticket, after a wait drawn at random below a bound that
// doubles with each failure, so pages cut together do not return together. A socket counts as
// healthy only once it stayed open a while or carried a frame; one that drops before counts as a
// failure. After the quick tries the link is down, and keeps trying at a capped, spread interval.
// A socket can also die without closing (a sleeping laptop, a proxy that forgot it): the link then
// never hears of it, so it watches for silence and lets go of a socket it judges dead (see
// `LinkTimings`). Its listeners and handlers stay with it throughout.
import { growingWait, quickWaitBounds, type GrowingWaits } from './growingWaits';
import { API_PREFIX } from './request';

/**
 * Where the link is: asking for its first ticket or connecting, open, trying again after a drop
 * or a failed try, down once its quick tries are used up (still trying now and then), or closed
 * for good by its holders.
 */
export type LinkState = 'connecting' | 'open' | 'reconnecting' | 'down' | 'closed';

/** The bounds that govern the link's waits and its watch over an open socket. */
export interface LinkTimings {
  /** The bound of the first wait after a failure; each next quick try's bound doubles. */
  firstWaitMs: number;
  /** How many tries follow a failure at growing waits before the link is down. */
  quickTries: number;
  /** Once down, each try follows a wait spread over the upper half of this. */
  cappedWaitMs: number;
  /** A socket open this long counts as healthy: its next drop starts the waits afresh. */
  healthyAfterMs: number;
  /** Where the server sends periodic frames (`ping`), silence this long means the socket is dead. */
  periodicSilenceMs: number;
  /**
   * Where it does not, silence this long (spread up to half again) and the socket is replaced
   * anyway, and what it may have missed caught up: nothing else tells a dead idle socket apart.
   * A hidden page waits to be shown before it does so, as nobody reads it meanwhile.
   */
  idleSilenceMs: number;
  /** A frame (the own message sent back) is due this soon after the page posted a message. */
  echoMs: number;
  /** How often an open socket is looked at. */
  watchMs: number;
  /** A look this much later than due shows that the machine slept: the socket is not trusted. */
  sleptMs: number;
}

export const DEFAULT_LINK_TIMINGS: Readonly<LinkTimings> = {
  firstWaitMs: 1000,
  quickTries: 5,
  cappedWaitMs: 60_000,
  healthyAfterMs: 10_000,
  periodicSilenceMs: 60_000,
  idleSilenceMs: 300_000,
  echoMs: 5000,
  watchMs: 5000,
  sleptMs: 90_000,
};

/** The link's waits between tries, as the shared rule of growing, spread waits reads them. */
const linkWaits = ({ firstWaitMs, quickTries, cappedWaitMs }: LinkTimings): GrowingWaits => ({
  firstMs: firstWaitMs,
  quickTries,
  cappedMs: cappedWaitMs,
});

/** The bounds of the waits before each quick try; once they are used up, the link is down. */
export const RECONNECT_WAITS_MS: readonly number[] = quickWaitBounds(linkWaits(DEFAULT_LINK_TIMINGS));

/**
 * The wait before the next try after `failures` failures since the socket was last healthy: full
 * jitter below the doubling bound during the quick tries, then the upper half of the capped one.
 * `random` is in [0, 1).
 */
function retryWait(failures: number, timings: LinkTimings, random: number): number {
  return growingWait(failures, linkWaits(timings), random);
}

/** Where tests shorten the page's link timings: a JSON object of some of their fields. */
export const LINK_TIMINGS_ENTRY = 'velmio.linkTimings';

/** The page's link timings: the defaults, with any positive numbers stored under `LINK_TIMINGS_ENTRY`. */
export function pageLinkTimings(): LinkTimings {
  const timings = { ...DEFAULT_LINK_TIMINGS };
  let stored: unknown;
  try {
    stored = JSON.parse(globalThis.localStorage?.getItem(LINK_TIMINGS_ENTRY) ?? 'null');
  } catch {
    return timings;
  }
  if (stored === null || typeof stored !== 'object') return timings;
  for (const key of Object.keys(timings) as (keyof LinkTimings)[]) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === 'number' && value > 0) timings[key] = value;
  }
  return timings;
}

/** The page's moments when a link should look again at once: the network is back, the page is shown. */
export type Wake = 'online' | 'visible';
export type WakeSource = (listener: (wake: Wake) => void) => () => void;

/** `online` and the page becoming visible, where there is a page. */
export const pageWakes: WakeSource = (listener) => {
  if (typeof window === 'undefined' || typeof document === 'undefined') return () => {};
  const online = () => listener('online');
  const visible = () => {
    if (document.visibilityState === 'visible') listener('visible');
  };
  window.addEventListener('online', online);
  document.addEventListener('visibilitychange', visible);
  return () => {
    window.removeEventListener('online', online);
    document.removeEventListener('visibilitychange', visible);
  };
};

/** Whether the page is hidden now. */
const pageHidden = (): boolean => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export interface LinkOptions {
  timings?: Partial<LinkTimings>;
  wakes?: WakeSource;
  hidden?: () => boolean;
  random?: () => number;
  now?: () => number;
}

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
  // Failures since a socket was last healthy; they set the next wait.
  private failures = 0;
  // A try failed or the open link dropped: the next open is a reopening, after which what was
  // missed meanwhile is caught up.
  private missed = false;
  // Each try has its number; a ticket answered for an earlier one is not used.
  private tries = 0;
  // A try is under way (its ticket asked for, or its socket connecting).
  private trying = false;
  // Frames carried by the link's sockets, counted so a frame that came during a post is known.
  private carried = 0;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private held: string[] = [];
  // The open socket under watch: when it opened, when it last carried a frame, whether the server
  // sends periodic frames on it, when a frame is due at the latest, and when it was last looked at.
  private watch:
    | {
        timer: ReturnType<typeof setTimeout> | undefined;
        openedAt: number;
        heardAt: number;
        healthy: boolean;
        periodic: boolean;
        idleBound: number;
        dueBy: number | undefined;
        lookedAt: number;
      }
    | undefined;
  private readonly timings: LinkTimings;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly wakes: WakeSource;
  private readonly hidden: () => boolean;
  private stopWakes: (() => void) | undefined;
  private readonly handlers = new Map<string, Set<(frame: RealtimeFrameData) => void>>();
  private readonly listeners = new Set<() => void>();
  private readonly reopenListeners = new Set<() => void>();

  constructor(
    readonly channelId: string,
    private readonly ticket: () => Promise<{ ticket: string }>,
    options: LinkOptions = {},
  ) {
    this.timings = { ...(options.timings ? DEFAULT_LINK_TIMINGS : pageLinkTimings()), ...options.timings };
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.wakes = options.wakes ?? pageWakes;
    this.hidden = options.hidden ?? pageHidden;
  }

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
      this.stopWakes = this.wakes((wake) => this.woke(wake));
      void this.connect();
    }
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--this.holders === 0) this.close();
    };
  }

  /** The Reconnect button: a link that is down tries again at once, its tries counted afresh. */
  reconnect(): void {
    if (this.linkState !== 'down') return;
    this.failures = 0;
    this.setState('reconnecting');
    this.tryNow();
  }

  /** How many frames the link has carried so far; `expectFrame` takes it from before a post. */
  get framesCarried(): number {
    return this.carried;
  }

  /**
   * The page posted a message, which the server sends back on the link: a socket that carries no
   * frame within the echo bound (and none since `carriedBefore`, when given) is dead.
   */
  expectFrame(carriedBefore?: number): void {
    // The server may send the message back before it answers the post: a frame carried since
    // the post began is that answer already.
    if (carriedBefore !== undefined && this.carried > carriedBefore) return;
    const watch = this.watch;
    if (watch && watch.dueBy === undefined) watch.dueBy = this.now() + this.timings.echoMs;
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
    this.trying = true;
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
      this.heard();
      const frame = parseFrame(event.data);
      if (frame === undefined || typeof frame.type !== 'string') return;
      if (frame.type === 'ping' && this.watch) this.watch.periodic = true;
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
      this.letGo();
      this.failed();
    };
  }

  private opened(socket: WebSocket): void {
    const reopened = this.missed;
    this.trying = false;
    this.missed = false;
    const now = this.now();
    // Silence on an idle socket is judged after a spread bound, so pages opened together part.
    const idleBound = this.timings.idleSilenceMs * (1 + this.random() / 2);
    this.watch = {
      timer: undefined,
      openedAt: now,
      heardAt: now,
      healthy: false,
      periodic: false,
      idleBound,
      dueBy: undefined,
      lookedAt: now,
    };
    this.scheduleLook();
    // Held frames go first, before anyone told of the opening sends more.
    const held = this.held;
    this.held = [];
    for (const text of held) socket.send(text);
    this.setState('open');
    if (reopened) for (const listener of [...this.reopenListeners]) listener();
  }

  // A frame proves the socket alive and healthy.
  private heard(): void {
    this.carried++;
    const watch = this.watch;
    if (!watch) return;
    watch.heardAt = this.now();
    watch.dueBy = undefined;
    this.becameHealthy();
  }

  private becameHealthy(): void {
    if (!this.watch || this.watch.healthy) return;
    this.watch.healthy = true;
    this.failures = 0;
  }

  private scheduleLook(): void {
    const watch = this.watch;
    if (!watch) return;
    watch.timer = setTimeout(() => this.look(), this.timings.watchMs);
  }

  // Looks at the open socket: healthy by now, or dead by its silence, a missed echo or a sleep.
  private look(): void {
    const watch = this.watch;
    if (!watch) return;
    const now = this.now();
    const slept = now - watch.lookedAt > this.timings.watchMs + this.timings.sleptMs;
    watch.lookedAt = now;
    if (slept || this.silent(now, !this.hidden())) return this.dead();
    if (now - watch.openedAt >= this.timings.healthyAfterMs) this.becameHealthy();
    this.scheduleLook();
  }

  // Whether the socket has been silent too long; an idle one is judged only if `idleToo`.
  private silent(now: number, idleToo: boolean): boolean {
    const watch = this.watch!;
    if (watch.dueBy !== undefined && now >= watch.dueBy) return true;
    if (watch.periodic) return now - watch.heardAt >= this.timings.periodicSilenceMs;
    return idleToo && now - watch.heardAt >= watch.idleBound;
  }

  // The page is back on the network or shown again: a link that waits tries now; an open one whose
  // network changed, or that has been silent too long, is replaced.
  private woke(wake: Wake): void {
    if (this.linkState === 'reconnecting' || this.linkState === 'down') return this.tryNow();
    if (this.linkState !== 'open' || !this.watch) return;
    if (wake === 'online' || this.silent(this.now(), true)) this.dead();
  }

  // The socket is judged dead without having closed: it is let go of and a new one opened at once.
  private dead(): void {
    const socket = this.socket;
    const healthy = this.watch?.healthy ?? false;
    this.letGo();
    socket?.close();
    this.missed = true;
    if (!healthy) this.failures++;
    this.setState('reconnecting');
    this.tryNow();
  }

  private letGo(): void {
    this.socket = null;
    this.trying = false;
    clearTimeout(this.watch?.timer);
    this.watch = undefined;
  }

  // A try now instead of after the wait, unless one is under way.
  private tryNow(): void {
    if (this.trying) return;
    clearTimeout(this.retry);
    this.retry = undefined;
    void this.connect();
  }

  // A try failed or a socket dropped before it was healthy: another try after a wait that grows
  // with the failures, quick at first; once the quick tries are used up the link is down.
  private failed(): void {
    this.trying = false;
    this.missed = true;
    const wait = retryWait(this.failures, this.timings, this.random());
    const down = this.failures >= this.timings.quickTries;
    this.failures++;
    this.setState(down ? 'down' : 'reconnecting');
    this.retry = setTimeout(() => {
      this.retry = undefined;
      void this.connect();
    }, wait);
  }

  private close(): void {
    const socket = this.socket;
    this.letGo();
    this.tries++;
    clearTimeout(this.retry);
    this.stopWakes?.();
    this.held = [];
    this.handlers.clear();
    this.reopenListeners.clear();
    socket?.close();
    this.setState('closed');
    this.listeners.clear();
  }
}
