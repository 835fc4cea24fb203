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
  /**
   * A try (its ticket asked for, then its socket connecting) not open within this is given up
   * and counts as a failed one: a request or a socket on a connection that died unheard never
   * answers, and would hold the link for good.
   */
  tryMs: number;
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
  // As long as a request may wait for its answer: a ticket is a request, and a socket's handshake
  // is one more round trip.
  tryMs: 20_000,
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

/**
 * What the page has learnt of its server's realtime links, shared by every link it opens: once a
 * socket heard the server's periodic frames, the next sockets are watched for them from their
 * open, so one that freezes before its first such frame is noticed as soon.
 */
export interface ServerFrames {
  periodic: boolean;
}

/** What the page hands each of its links: the timings in force and what its links learnt. */
export interface RealtimeSettings {
  /** Over the defaults. */
  timings?: Partial<LinkTimings>;
  server?: ServerFrames;
}

/**
 * The page's moments when a link should look again at once (the network is back, the page is
 * shown) and when the platform says it is offline.
 */
export type Wake = 'online' | 'visible' | 'offline';
export type WakeSource = (listener: (wake: Wake) => void) => () => void;

/** `online`, `offline` and the page becoming visible, where there is a page. */
export const pageWakes: WakeSource = (listener) => {
  if (typeof window === 'undefined' || typeof document === 'undefined') return () => {};
  const online = () => listener('online');
  const offline = () => listener('offline');
  const visible = () => {
    if (document.visibilityState === 'visible') listener('visible');
  };
  window.addEventListener('online', online);
  window.addEventListener('offline', offline);
  document.addEventListener('visibilitychange', visible);
  return () => {
    window.removeEventListener('online', online);
    window.removeEventListener('offline', offline);
    document.removeEventListener('visibilitychange', visible);
  };
};

/** Whether the page is hidden now. */
const pageHidden = (): boolean => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/** Whether the platform says it has no network now. */
const pageOffline = (): boolean => typeof navigator !== 'undefined' && navigator.onLine === false;

export interface LinkOptions extends RealtimeSettings {
  wakes?: WakeSource;
  hidden?: () => boolean;
  offline?: () => boolean;
  random?: () => number;
  now?: () => number;
}

/** How the link opened again: `quiet` when it replaced a socket it had no reason to doubt. */
export interface Reopening {
  quiet: boolean;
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

/**
 * One try of the link: its ticket asked for, then its socket connecting. `afresh` when a wake or
 * Reconnect started it, in the network state `network` names.
 */
interface Try {
  abort: AbortController;
  deadline: ReturnType<typeof setTimeout> | undefined;
  socket: WebSocket | undefined;
  afresh: boolean;
  network: number;
}

/** Why an open socket is no longer trusted, or `alive`. */
type Verdict = 'alive' | 'echo' | 'silent' | 'idle';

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
  // The link replaces a socket it had no reason to doubt (an idle one, now and then): it says
  // nothing of it unless the new try fails.
  private quiet = false;
  // The try under way, if any; a ticket or a socket of a try given up is not used.
  private attempt: Try | undefined;
  private offlineNow = false;
  // Counts the times the platform went offline: a try begun before the last has lost its network.
  private network = 0;
  // Frames carried by the link's sockets, counted so a frame that came during a post is known.
  private carried = 0;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private held: string[] = [];
  // The open socket under watch: when it opened, when it last carried a frame, whether the server
  // sends periodic frames on it (heard on it, or presumed from an earlier socket), when a frame is
  // due at the latest, and when it was last looked at.
  private watch:
    | {
        timer: ReturnType<typeof setTimeout> | undefined;
        openedAt: number;
        heardAt: number;
        healthy: boolean;
        periodic: boolean;
        heardPing: boolean;
        idleBound: number;
        dueBy: number | undefined;
        lookedAt: number;
      }
    | undefined;
  private readonly timings: LinkTimings;
  private readonly server: ServerFrames;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly wakes: WakeSource;
  private readonly hidden: () => boolean;
  private readonly isOffline: () => boolean;
  private stopWakes: (() => void) | undefined;
  private readonly handlers = new Map<string, Set<(frame: RealtimeFrameData) => void>>();
  private readonly listeners = new Set<() => void>();
  private readonly reopenListeners = new Set<(reopening: Reopening) => void>();

  constructor(
    readonly channelId: string,
    private readonly ticket: (signal: AbortSignal) => Promise<{ ticket: string }>,
    options: LinkOptions = {},
  ) {
    this.timings = { ...DEFAULT_LINK_TIMINGS, ...options.timings };
    this.server = options.server ?? { periodic: false };
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.wakes = options.wakes ?? pageWakes;
    this.hidden = options.hidden ?? pageHidden;
    this.isOffline = options.offline ?? pageOffline;
  }

  get state(): LinkState {
    return this.linkState;
  }

  /** Whether the platform says it is offline (told as a change of state too). */
  get offline(): boolean {
    return this.offlineNow;
  }

  /** Called at every change of `state` or `offline`. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Called each time the link is open again after a drop, a failed try or a replaced socket: frames may have been missed. */
  onReopen(listener: (reopening: Reopening) => void): () => void {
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
      this.offlineNow = this.isOffline();
      this.stopWakes = this.wakes((wake) => this.woke(wake));
      this.startTry();
    }
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--this.holders === 0) this.close();
    };
  }

  /**
   * The Reconnect button: a try under way is given up and a new one starts at once, its tries
   * counted afresh; an open socket is replaced only when it is in doubt. Answers whether a new
   * try started.
   */
  reconnect(): boolean {
    if (this.linkState === 'closed') return false;
    this.failures = 0;
    if (this.linkState === 'down') this.setState('reconnecting');
    return this.afresh('reconnect');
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
    this.told();
  }

  private told(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // A try now, with its deadline: missed, it is given up and counts as a failed one.
  private startTry(afresh = false): void {
    clearTimeout(this.retry);
    this.retry = undefined;
    const attempt: Try = {
      abort: new AbortController(),
      deadline: undefined,
      socket: undefined,
      afresh,
      network: this.network,
    };
    this.attempt = attempt;
    attempt.deadline = setTimeout(() => {
      if (this.attempt !== attempt) return;
      this.giveUpTry();
      this.failed();
    }, this.timings.tryMs);
    void this.connect(attempt);
  }

  // Gives up the try under way: its ticket request is stopped (the browser then drops the
  // connection it waited on) and its socket, still connecting, closed.
  private giveUpTry(): void {
    const attempt = this.attempt;
    if (!attempt) return;
    this.attempt = undefined;
    clearTimeout(attempt.deadline);
    attempt.abort.abort();
    if (attempt.socket && this.socket === attempt.socket) this.socket = null;
    attempt.socket?.close();
  }

  private async connect(attempt: Try): Promise<void> {
    let ticket: string;
    try {
      ticket = (await this.ticket(attempt.abort.signal)).ticket;
    } catch {
      if (this.attempt !== attempt) return;
      this.giveUpTry();
      return this.failed();
    }
    if (this.attempt !== attempt) return;
    const socket = new WebSocket(realtimeUrl(location, ticket, this.channelId));
    attempt.socket = socket;
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.opened(socket);
    };
    socket.onmessage = (event: MessageEvent) => {
      // A socket the link has let go of says nothing more.
      if (this.socket !== socket) return;
      const frame = parseFrame(event.data);
      const ping = frame?.type === 'ping';
      this.heard(!ping);
      if (ping) this.heardPing();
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
      this.letGo();
      this.failed();
    };
  }

  private opened(socket: WebSocket): void {
    const reopened = this.missed;
    const quiet = this.quiet;
    const attempt = this.attempt;
    this.attempt = undefined;
    clearTimeout(attempt?.deadline);
    this.missed = false;
    this.quiet = false;
    const now = this.now();
    // Silence on an idle socket is judged after a spread bound, so pages opened together part.
    const idleBound = this.timings.idleSilenceMs * (1 + this.random() / 2);
    this.watch = {
      timer: undefined,
      openedAt: now,
      heardAt: now,
      healthy: false,
      periodic: this.server.periodic,
      heardPing: false,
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
    if (reopened) for (const listener of [...this.reopenListeners]) listener({ quiet });
  }

  // A frame proves the socket alive, and healthy unless it is the server's ping, which comes as a
  // socket opens: one that a proxy cuts right after would otherwise never count as a failure.
  private heard(healthy: boolean): void {
    this.carried++;
    const watch = this.watch;
    if (!watch) return;
    watch.heardAt = this.now();
    watch.dueBy = undefined;
    if (healthy) this.becameHealthy();
  }

  // The server sends periodic frames: on this socket, and as far as the page knows, on the next.
  private heardPing(): void {
    this.server.periodic = true;
    if (!this.watch) return;
    this.watch.periodic = true;
    this.watch.heardPing = true;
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

  // Looks at the open socket: healthy by now, dead by its silence, a missed echo or a sleep, or
  // idle so long that it is replaced.
  private look(): void {
    const watch = this.watch;
    if (!watch) return;
    const now = this.now();
    const slept = now - watch.lookedAt > this.timings.watchMs + this.timings.sleptMs;
    watch.lookedAt = now;
    const verdict = this.verdict(now, !this.hidden());
    if (slept) return this.dead(false);
    if (verdict !== 'alive') return this.replace(verdict);
    if (now - watch.openedAt >= this.timings.healthyAfterMs) this.becameHealthy();
    this.scheduleLook();
  }

  // Whether the open socket has been silent too long; an idle one is judged only if `idleToo`.
  private verdict(now: number, idleToo: boolean): Verdict {
    const watch = this.watch!;
    if (watch.dueBy !== undefined && now >= watch.dueBy) return 'echo';
    if (watch.periodic) return now - watch.heardAt >= this.timings.periodicSilenceMs ? 'silent' : 'alive';
    return idleToo && now - watch.heardAt >= watch.idleBound ? 'idle' : 'alive';
  }

  // The platform is offline or back, or the page is shown again: a try under way, which may wait
  // on a connection that is gone, is given up for a fresh one, and a link that waits tries now;
  // an open socket is replaced when the network came back or when it is in doubt.
  private woke(wake: Wake): void {
    if (this.linkState === 'closed') return;
    if (wake === 'offline') this.network++;
    if (wake !== 'visible' && this.offlineNow !== (wake === 'offline')) {
      this.offlineNow = wake === 'offline';
      this.told();
    }
    if (wake !== 'offline') this.afresh(wake);
  }

  // A try starts at once unless one begun afresh on this network is under way already (a page
  // shown as the network comes back wakes the link twice), or an open socket is kept: that is
  // replaced when the network came back, or when it is in doubt. Answers whether a try started.
  private afresh(why: 'online' | 'visible' | 'reconnect'): boolean {
    if (this.watch) {
      const verdict = this.verdict(this.now(), true);
      if (why === 'online') this.dead(false, true);
      else if (verdict === 'alive') return false;
      else this.replace(verdict, true);
      return true;
    }
    const attempt = this.attempt;
    if (why !== 'reconnect' && attempt?.afresh && attempt.network === this.network) return false;
    this.giveUpTry();
    this.startTry(true);
    return true;
  }

  // The open socket is let go of and a new one opened at once: quietly for an idle one, which the
  // link replaces only because nothing else can tell it is dead; else as a dead one.
  private replace(verdict: Exclude<Verdict, 'alive'>, afresh = false): void {
    if (verdict !== 'idle') return this.dead(verdict === 'silent', afresh);
    const socket = this.socket;
    this.letGo();
    socket?.close();
    this.missed = true;
    this.quiet = true;
    this.startTry(afresh);
  }

  // The socket is judged dead without having closed (by the silence of its periodic frames when
  // `silence`): it is let go of and a new one opened at once.
  private dead(silence: boolean, afresh = false): void {
    const watch = this.watch;
    // The periodic frames were only presumed, and never came: the next socket waits to hear one.
    if (silence && watch && !watch.heardPing) this.server.periodic = false;
    const socket = this.socket;
    const healthy = watch?.healthy ?? false;
    this.letGo();
    socket?.close();
    this.missed = true;
    this.quiet = false;
    if (!healthy) this.failures++;
    this.setState('reconnecting');
    this.startTry(afresh);
  }

  private letGo(): void {
    this.giveUpTry();
    this.socket = null;
    clearTimeout(this.watch?.timer);
    this.watch = undefined;
  }

  // A try failed or a socket dropped before it was healthy: another try after a wait that grows
  // with the failures, quick at first; once the quick tries are used up the link is down.
  private failed(): void {
    this.missed = true;
    this.quiet = false;
    const wait = retryWait(this.failures, this.timings, this.random());
    const down = this.failures >= this.timings.quickTries;
    this.failures++;
    this.setState(down ? 'down' : 'reconnecting');
    this.retry = setTimeout(() => {
      this.retry = undefined;
      this.startTry();
    }, wait);
  }

  private close(): void {
    const socket = this.socket;
    this.letGo();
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
